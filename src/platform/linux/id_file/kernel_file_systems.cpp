#include "kernel_file_systems.h"

#include <cstdint>

namespace {

struct KernelFileSystem {
  std::uint32_t magic;  // f_type, as <linux/magic.h> names it
  const char* name;
};

// Every file system of the kernel that a path can reach and whose regular
// files are not data: settings and state (proc, sysfs, configfs and the
// control groups), debugging and tracing, security modules' interfaces,
// firmware variables, and memory (hugetlbfs, message queues).
constexpr KernelFileSystem kKernelFileSystems[] = {
    {0x00009fa0, "proc"},       {0x62656572, "sysfs"},     {0x62656570, "configfs"}, {0x0027e0eb, "cgroup"},
    {0x63677270, "cgroup2"},    {0x07655821, "resctrl"},   {0x64626720, "debugfs"},  {0x74726163, "tracefs"},
    {0x73636673, "securityfs"}, {0xf97cff8c, "selinuxfs"}, {0x43415d53, "smackfs"},  {0x5a3c69f0, "apparmorfs"},
    {0xcafe4a11, "bpf"},        {0x6165676c, "pstore"},    {0xde5e81e4, "efivarfs"}, {0x42494e4d, "binfmt_misc"},
    {0x65735543, "fusectl"},    {0x00001cd1, "devpts"},    {0x6e736673, "nsfs"},     {0xabba1974, "xenfs"},
    {0x00009fa1, "openpromfs"}, {0x00009fa2, "usbfs"},     {0xaee71ee7, "gadgetfs"}, {0xa647361, "functionfs"},
    {0x958458f6, "hugetlbfs"},  {0x19800202, "mqueue"},
};

}  // namespace

const char* KernelFileSystemName(const struct statfs& fileSystem) {
  const auto type = static_cast<std::uint32_t>(fileSystem.f_type);
  for (const KernelFileSystem& known : kKernelFileSystems) {
    if (known.magic == type) return known.name;
  }
  return nullptr;
}
