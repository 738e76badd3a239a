// Prints the whole disks of a sysfs tree as the program numbers its drives,
// one kernel name a line, drive 0 first: the order the fleet's collection
// must pair the program's drives by (the collection's test_hddid_collect.py
// runs both over one tree). Every disk's device number and hidden flag come from the tree, as
// where /proc/partitions names no disk.
//   whole_disk_order SYSFS

#include <cstdio>

#include "disk_enumeration.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: whole_disk_order SYSFS\n");
    return 2;
  }
  const linux_disk::SystemFiles files{.sysRoot = argv[1], .partitions = "/nonexistent/partitions"};
  for (const linux_disk::WholeDisk& disk : linux_disk::ListWholeDisks(files)) std::puts(disk.name.c_str());
  return 0;
}
