#include "disk_enumeration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

namespace linux_disk {
namespace {

namespace fs = std::filesystem;

constexpr int kScsiTypeOptical = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

bool HasShape(std::string_view component, std::string_view shape) {
  if (component.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'x' ? !IsHexDigit(component[i]) : component[i] != shape[i]) return false;
  }
  return true;
}

// "0000:00:1f.2", a PCI device's domain, bus, slot and function, and
// "pci0000:00", a PCI root bus: hexadecimal, fixed-width.
bool IsPciAddress(std::string_view component) {
  return HasShape(component, "xxxx:xx:xx.x") || HasShape(component, "pcixxxx:xx");
}

// Compares two texts with runs of decimal digits taken as numbers.
int CompareNatural(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t iEnd = a.find_first_not_of("0123456789", i);
      const std::size_t jEnd = b.find_first_not_of("0123456789", j);
      std::string_view x = a.substr(i, iEnd - i), y = b.substr(j, jEnd - j);
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y); c != 0) return c;
      i = std::min(iEnd, a.size());
      j = std::min(jEnd, b.size());
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

int CompareComponent(std::string_view a, std::string_view b) {
  if (IsPciAddress(a) && IsPciAddress(b)) return a.compare(b);
  return CompareNatural(a, b);
}

std::string_view NextComponent(std::string_view& path) {
  const std::size_t slash = path.find('/');
  const std::string_view component = path.substr(0, slash);
  path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  return component;
}

// A sysfs attribute is at most a page long. Read with plain calls: file
// streams would set up the C++ locale, which cost a start more memory than
// everything else it does.
std::optional<std::string> ReadFirstLine(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> buffer{};
  const ssize_t length = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (length <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  return std::string(text.substr(0, text.find('\n')));
}

int ScsiTypeOf(const fs::path& blockDir) {
  const std::optional<std::string> type = ReadFirstLine(blockDir / "device" / "type");
  if (!type || type->empty() || !std::all_of(type->begin(), type->end(), IsDigit) || type->size() > 3) return -1;
  return std::stoi(*type);
}

std::optional<WholeDisk> DiskAt(const fs::path& entry, const fs::path& devicesRoot) {
  const std::string name = entry.filename().string();
  if (IsExcludedDiskName(name)) return std::nullopt;
  std::error_code error;
  const fs::path resolved = fs::canonical(entry, error);
  if (error) return std::nullopt;
  const fs::path position = resolved.lexically_relative(devicesRoot);
  if (position.empty() || *position.begin() == ".." || *position.begin() == "virtual") return std::nullopt;
  if (ReadFirstLine(resolved / "hidden").value_or("0") == "1") return std::nullopt;
  const std::optional<std::string> deviceNumber = ReadFirstLine(resolved / "dev");
  if (!deviceNumber) return std::nullopt;
  WholeDisk disk{name, position.generic_string(), *deviceNumber, ScsiTypeOf(resolved)};
  if (disk.scsiType == kScsiTypeOptical) return std::nullopt;
  return disk;
}

}  // namespace

bool IsExcludedDiskName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kPrefixes = {"loop", "ram", "zram", "dm-", "md",
                                                                "nbd",  "fd",  "sr",   "scd"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view prefix) {
    return name.starts_with(prefix) &&
           (name.size() == prefix.size() || IsDigit(name[prefix.size()]) || prefix.back() == '-');
  });
}

bool PositionBefore(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (const int c = CompareComponent(NextComponent(a), NextComponent(b)); c != 0) return c < 0;
  }
  return a.empty() && !b.empty();
}

std::vector<WholeDisk> ListWholeDisks(const fs::path& sysRoot) {
  std::vector<WholeDisk> disks;
  std::error_code error;
  const fs::path devicesRoot = fs::canonical(sysRoot / "devices", error);
  if (error) return disks;
  for (fs::directory_iterator entry(sysRoot / "block", error), end; !error && entry != end; entry.increment(error)) {
    if (std::optional<WholeDisk> disk = DiskAt(entry->path(), devicesRoot)) disks.push_back(std::move(*disk));
  }
  std::sort(disks.begin(), disks.end(), [](const WholeDisk& a, const WholeDisk& b) {
    if (PositionBefore(a.position, b.position)) return true;
    if (PositionBefore(b.position, a.position)) return false;
    return a.name < b.name;
  });
  return disks;
}

fs::path DeviceNodeFor(std::string_view name) {
  std::string node(name);
  std::replace(node.begin(), node.end(), '!', '/');
  return fs::path("/dev") / node;
}

}  // namespace linux_disk
