#include "extended_attributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kFileCapability[] = "security.capability";

bool NoneHere(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The names of a list as listxattr gives it: each ends in a NUL.
std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.emplace_back(list, at, end - at);
    at = end + 1;
  }
  return names;
}

// Asks for the size first, then reads, again should it have grown meanwhile.
template <typename Read>
std::optional<std::string> ReadSized(Read read) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size <= 0) return size == 0 ? std::optional<std::string>("") : std::nullopt;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t got = read(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

}  // namespace

bool ExtendedAttributes::HasAccessAcl() const {
  return std::any_of(all.begin(), all.end(), [](const ExtendedAttribute& a) { return a.name == kAccessAcl; });
}

// The calls by path take the name through the folder's descriptor as
// /proc shows it, the one way to name an entry of an open folder to them.
AttributeFailure ReadExtendedAttributes(int folder, const std::string& name, ExtendedAttributes& attributes) {
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  const std::optional<std::string> list =
      ReadSized([&](char* buffer, std::size_t size) { return llistxattr(path.c_str(), buffer, size); });
  if (!list) return NoneHere(errno) ? AttributeFailure{} : AttributeFailure{errno, {}};
  for (const std::string& attribute : Names(*list)) {
    if (attribute == kFileCapability) continue;
    const std::optional<std::string> value = ReadSized(
        [&](char* buffer, std::size_t size) { return lgetxattr(path.c_str(), attribute.c_str(), buffer, size); });
    // One removed meanwhile is no longer the file's.
    if (!value && errno == ENODATA) continue;
    if (!value) return {errno, attribute};
    attributes.all.push_back({attribute, *value});
  }
  return {};
}

AttributeFailure GiveExtendedAttributes(int fd, const ExtendedAttributes& attributes) {
  const std::optional<std::string> list =
      ReadSized([&](char* buffer, std::size_t size) { return flistxattr(fd, buffer, size); });
  if (!list && !NoneHere(errno)) return {errno, {}};
  const std::vector<std::string> present = list ? Names(*list) : std::vector<std::string>{};
  for (const ExtendedAttribute& attribute : attributes.all) {
    if (std::find(present.begin(), present.end(), attribute.name) != present.end()) {
      const std::optional<std::string> value = ReadSized(
          [&](char* buffer, std::size_t size) { return fgetxattr(fd, attribute.name.c_str(), buffer, size); });
      if (value == attribute.value) continue;
    }
    if (fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0) {
      return {errno, attribute.name};
    }
  }
  const bool inherited = std::find(present.begin(), present.end(), kAccessAcl) != present.end();
  if (inherited && !attributes.HasAccessAcl() && fremovexattr(fd, kAccessAcl) != 0) return {errno, kAccessAcl};
  return {};
}
