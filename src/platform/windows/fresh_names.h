#pragma once
// The names the program gives its own files beside the ID file: the new
// file's (the ID file's name and ".tmp") and the old file's while
// ReplaceFileW swaps the two (the name and ".tmp.old"). Each is a fixed
// name first, then, should that be taken, the same name with a dot and a
// random 32-bit number in decimal.
// A start removes what earlier, killed starts left under these names, and
// only under these: a name the program never gives (a leading zero, a
// number beyond 32 bits) is someone else's.

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

class FreshNames {
 public:
  explicit FreshNames(std::wstring base) : base_(std::move(base)) {}
  std::wstring Next();
  // Whether Next gives this name (as Windows compares names: letters in
  // either case), and whether it is the fixed one, the first Next gives.
  bool Gives(std::wstring_view name) const;
  bool IsFixed(std::wstring_view name) const;

 private:
  std::wstring base_;
  int given_ = 0;
  std::optional<std::random_device> random_;
};

// The new file's names and the old file's, beside a file of this name.
FreshNames NewFileNames(const std::wstring& target);
FreshNames BackupNames(const std::wstring& target);
