// What a start says of the drives the system refused: each drive with its
// device and the system's reason, then what the refusal means for a run
// with and without the administrator's rights.

#include "refusal_message.h"

#include <gtest/gtest.h>

namespace report {
namespace {

TEST(RefusalMessage, NamesEachDriveWithItsDeviceAndTheSystemsReason) {
  struct Case {
    std::vector<RefusedDrive> drives;
    bool administrator;
    const char* administratorName;
    const char* message;
  };
  const Case cases[] = {
      {{{0, "/dev/vda", "Operation not permitted"}},
       true,
       "root",
       "drive 0 (/dev/vda): Operation not permitted, though HddID runs as root: the system refuses this disk (a "
       "container or sandbox does this)"},
      {{{0, "/dev/sda", "Permission denied"}, {2, "/dev/sdc", "Permission denied"}},
       false,
       "root",
       "drives 0 (/dev/sda) and 2 (/dev/sdc): Permission denied: HddID must run as root to read these disks"},
      // Drives that share a reason are named together; Windows ends its
      // reasons with a full stop.
      {{{0, "\\\\.\\PhysicalDrive0", "Access is denied."},
        {1, "\\\\.\\PhysicalDrive1", "The device is not ready."},
        {3, "\\\\.\\PhysicalDrive3", "Access is denied."},
        {4, "\\\\.\\PhysicalDrive4", "Access is denied."}},
       true,
       "administrator",
       "drives 0 (\\\\.\\PhysicalDrive0), 3 (\\\\.\\PhysicalDrive3) and 4 (\\\\.\\PhysicalDrive4): Access is denied; "
       "drive 1 (\\\\.\\PhysicalDrive1): The device is not ready, though HddID runs as administrator: the system "
       "refuses these disks (a container or sandbox does this)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalMessage(c.drives, c.administrator, c.administratorName), c.message);
  }
}

}  // namespace
}  // namespace report
