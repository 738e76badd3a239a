#include "fresh_names.h"

#include <windows.h>

#include <cstdint>
#include <limits>

std::wstring FreshNames::Next() {
  if (given_++ == 0) return base_;
  if (!random_) random_.emplace();
  static_assert(std::numeric_limits<std::random_device::result_type>::max() <= UINT32_MAX);
  return base_ + L"." + std::to_wstring((*random_)());
}

namespace {

// The decimal form of a 32-bit number, as to_wstring writes it.
bool IsNumberAsWritten(std::wstring_view digits) {
  // Ten digits at most keep the sum far from overflowing 64 bits; 4294967295 then passes and
  // 4294967296 does not.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == L'0')) return false;
  std::uint64_t value = 0;
  for (const wchar_t digit : digits) {
    if (digit < L'0' || digit > L'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(digit - L'0');
  }
  return value <= UINT32_MAX;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

bool FreshNames::Gives(std::wstring_view name) const {
  if (name.size() < base_.size() || !SameName(name.substr(0, base_.size()), base_)) return false;
  const std::wstring_view rest = name.substr(base_.size());
  return rest.empty() || (rest[0] == L'.' && IsNumberAsWritten(rest.substr(1)));
}

bool FreshNames::IsFixed(std::wstring_view name) const { return SameName(name, base_); }

FreshNames NewFileNames(const std::wstring& target) { return FreshNames(target + L".tmp"); }
// For "a" the base is "a.tmp.old", which NewFileNames's Gives rejects because "old" is no number,
// so the two sets stay apart.
FreshNames BackupNames(const std::wstring& target) { return FreshNames(target + L".tmp.old"); }
