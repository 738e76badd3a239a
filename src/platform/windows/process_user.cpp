#include "process_user.h"

#include <sddl.h>

DWORD ProcessUser::Read() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  DWORD size = 0;
  // Without a buffer this call only yields the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  tokenUser_.resize(size);
  const BOOL got = GetTokenInformation(token, TokenUser, tokenUser_.data(), size, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) {
    tokenUser_.clear();
    return error;
  }
  return ERROR_SUCCESS;
}

// Null unless the last Read succeeded; valid until the next Read or the object's end.
PSID ProcessUser::Sid() const {
  if (tokenUser_.empty()) return nullptr;
  return reinterpret_cast<const TOKEN_USER*>(tokenUser_.data())->User.Sid;
}

namespace {

// Besides the program's user.
constexpr std::array<const wchar_t*, 3> kTrustedSids = {
    L"S-1-5-18",                                                        // the system (LocalSystem)
    L"S-1-5-32-544",                                                    // the Administrators group
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller, the system's own installer
};

}  // namespace

TrustedPrincipals::TrustedPrincipals() {
  if (user_.Read() != ERROR_SUCCESS) return;
  for (std::size_t i = 0; i < kTrustedSids.size(); ++i) {
    if (!ConvertStringSidToSidW(kTrustedSids[i], &sids_[i])) return;
  }
  complete_ = true;
}

TrustedPrincipals::~TrustedPrincipals() {
  for (const PSID sid : sids_) {
    if (sid != nullptr) LocalFree(sid);
  }
}

bool TrustedPrincipals::Include(PSID sid) const {
  if (!complete_ || sid == nullptr) return false;
  if (EqualSid(sid, user_.Sid())) return true;
  for (const PSID trusted : sids_) {
    if (EqualSid(sid, trusted)) return true;
  }
  return false;
}
