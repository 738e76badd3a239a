#include "disk_enumeration.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace linux_disk {
namespace {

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

// Most components two places share are the same text: the same controller,
// port or host.
int CompareComponent(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (IsPciAddress(a) && IsPciAddress(b)) return a.compare(b);
  return CompareNatural(a, b);
}

// How many leading bytes two texts share: places under one controller
// share most of theirs.
std::size_t SharedLength(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

std::string_view NextComponent(std::string_view& path) {
  const std::size_t slash = path.find('/');
  const std::string_view component = path.substr(0, slash);
  path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  return component;
}

// A sysfs attribute is at most a page long and comes whole in one read.
// Read with plain calls: file streams would set up the C++ locale, which
// cost a start more memory than everything else it does.
std::optional<std::string> ReadFirstLine(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> buffer;
  const ssize_t length = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (length <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  return std::string(text.substr(0, text.find('\n')));
}

std::string ReadWholeFile(const std::string& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 4096> buffer;
  ssize_t length = 0;
  while ((length = ::read(fd, buffer.data(), buffer.size())) > 0)
    text.append(buffer.data(), static_cast<std::size_t>(length));
  ::close(fd);
  return text;
}

std::string_view NextField(std::string_view& line) {
  const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
  const std::size_t end = std::min(line.find(' ', start), line.size());
  const std::string_view field = line.substr(start, end - start);
  line.remove_prefix(end);
  return field;
}

// A number of decimal digits that fits the device number's field.
std::optional<unsigned> DecimalField(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// A block device /proc/partitions names, its name as the file writes it
// (a '/' where sysfs has '!'), viewed in the file's text.
struct ListedDevice {
  std::string_view name;
  dev_t number;
};

// Each block device the file names, partitions among them; the kernel
// leaves out hidden disks and disks of no capacity.
std::vector<ListedDevice> ListedDevices(std::string_view text) {
  std::vector<ListedDevice> listed;
  while (!text.empty()) {
    const std::size_t newline = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(std::min(newline + 1, text.size()));
    const std::optional<unsigned> major = DecimalField(NextField(line));
    const std::optional<unsigned> minor = DecimalField(NextField(line));
    NextField(line);  // the size in KiB
    const std::string_view name = NextField(line);
    if (name.empty() || !major || !minor) continue;
    listed.push_back({name, makedev(*major, *minor)});
  }
  return listed;
}

bool SameName(std::string_view listed, std::string_view sysfsName) {
  return std::equal(listed.begin(), listed.end(), sysfsName.begin(), sysfsName.end(),
                    [](char l, char s) { return l == s || (l == '/' && s == '!'); });
}

// "0:0:1:0", a SCSI device's host, channel, target and LUN: the device a
// block device of the SCSI layer hangs from.
bool IsScsiDeviceAddress(std::string_view component) {
  int fields = 1;
  for (const char c : component) {
    if (c == ':') {
      ++fields;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return fields == 4 && !component.empty();
}

// "PLACE/H:C:T:L/block/NAME"
bool HangsFromScsiDevice(std::string_view position) {
  const std::size_t block = position.rfind("/block/");
  if (block == std::string_view::npos) return false;
  const std::string_view parent = position.substr(0, block);
  return IsScsiDeviceAddress(parent.substr(parent.rfind('/') + 1));
}

// sd takes only disk, optical memory, RBC and zoned devices: its disks,
// named sd..., are never optical, and only another block device of the SCSI
// layer needs its type read.
bool IsOptical(const SystemFiles& files, const WholeDisk& disk) {
  if (disk.name.starts_with("sd")) return false;
  return ScsiTypeOf(files.sysRoot, disk.position) == kScsiTypeOptical;
}

// /sys/block/NAME links to ../devices/PLACE; none for a link elsewhere.
std::optional<std::string> PositionOf(int blockFolder, const char* name) {
  static constexpr std::string_view kDevices = "../devices/";
  std::array<char, PATH_MAX> target;
  const ssize_t length = ::readlinkat(blockFolder, name, target.data(), target.size() - 1);
  if (length <= 0) return std::nullopt;
  const std::string_view link(target.data(), static_cast<std::size_t>(length));
  if (!link.starts_with(kDevices)) return std::nullopt;
  const std::string_view position = link.substr(kDevices.size());
  if (position.empty() || position == "virtual" || position.starts_with("virtual/")) return std::nullopt;
  return std::string(position);
}

// A disk /proc/partitions names is not hidden and has the number it shows;
// any other has both read from sysfs.
std::optional<WholeDisk> DiskAt(const SystemFiles& files, int blockFolder, const char* name,
                                const std::vector<ListedDevice>& listed) {
  if (IsExcludedDiskName(name)) return std::nullopt;
  std::optional<std::string> position = PositionOf(blockFolder, name);
  if (!position) return std::nullopt;
  WholeDisk disk{name, std::move(*position), {}};
  const auto found =
      std::find_if(listed.begin(), listed.end(), [&](const ListedDevice& l) { return SameName(l.name, disk.name); });
  if (found != listed.end()) {
    disk.deviceNumber = found->number;
  } else {
    const std::string folder = files.sysRoot + "/block/" + disk.name + "/";
    if (ReadFirstLine(folder + "hidden").value_or("0") == "1") return std::nullopt;
    const std::optional<std::string> deviceNumber = ReadFirstLine(folder + "dev");
    if (!deviceNumber) return std::nullopt;
    disk.deviceNumber = ParseDeviceNumber(*deviceNumber);
  }
  if (IsOptical(files, disk)) return std::nullopt;
  return disk;
}

}  // namespace

std::optional<dev_t> ParseDeviceNumber(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> major = DecimalField(text.substr(0, colon));
  const std::optional<unsigned> minor = DecimalField(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return makedev(*major, *minor);
}

bool IsExcludedDiskName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kPrefixes = {"loop", "ram", "zram", "dm-", "md",
                                                                "nbd",  "fd",  "sr",   "scd"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view prefix) {
    return name.starts_with(prefix) &&
           (name.size() == prefix.size() || IsDigit(name[prefix.size()]) || prefix.back() == '-');
  });
}

int ComparePositions(std::string_view a, std::string_view b) {
  // The components before the first byte that differs are the same text:
  // the comparison starts at the component that byte is in.
  if (const std::size_t slash = a.substr(0, SharedLength(a, b)).rfind('/'); slash != std::string_view::npos) {
    a.remove_prefix(slash + 1);
    b.remove_prefix(slash + 1);
  }
  while (!a.empty() && !b.empty()) {
    if (const int c = CompareComponent(NextComponent(a), NextComponent(b)); c != 0) return c;
  }
  if (a.empty() == b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

std::vector<WholeDisk> ListWholeDisks(const SystemFiles& files) {
  std::vector<WholeDisk> disks;
  DIR* const block = ::opendir((files.sysRoot + "/block").c_str());
  if (block == nullptr) return disks;
  const std::string partitions = ReadWholeFile(files.partitions);
  const std::vector<ListedDevice> listed = ListedDevices(partitions);
  while (const dirent* const entry = ::readdir(block)) {
    if (entry->d_name[0] == '.') continue;
    if (std::optional<WholeDisk> disk = DiskAt(files, ::dirfd(block), entry->d_name, listed)) {
      disks.push_back(std::move(*disk));
    }
  }
  ::closedir(block);
  std::sort(disks.begin(), disks.end(), [](const WholeDisk& a, const WholeDisk& b) {
    const int order = ComparePositions(a.position, b.position);
    return order != 0 ? order < 0 : a.name < b.name;
  });
  return disks;
}

bool IsBehindLibata(std::string_view position) {
  while (!position.empty()) {
    const std::string_view component = NextComponent(position);
    if (component.size() > 3 && component.starts_with("ata") &&
        std::all_of(component.begin() + 3, component.end(), IsDigit)) {
      return true;
    }
  }
  return false;
}

// Read from the SCSI device's own folder, where /sys/block/NAME/device
// leads: the direct path spares sysfs following two links.
int ScsiTypeOf(std::string_view sysRoot, std::string_view position) {
  if (!HangsFromScsiDevice(position)) return -1;
  const std::string_view device = position.substr(0, position.rfind("/block/"));
  const std::optional<std::string> type =
      ReadFirstLine(std::string(sysRoot).append("/devices/").append(device).append("/type"));
  const std::optional<unsigned> number = type && type->size() <= 3 ? DecimalField(*type) : std::nullopt;
  return number ? static_cast<int>(*number) : -1;
}

std::string DeviceNodeFor(std::string_view name) {
  std::string node = "/dev/" + std::string(name);
  std::replace(node.begin(), node.end(), '!', '/');
  return node;
}

}  // namespace linux_disk
