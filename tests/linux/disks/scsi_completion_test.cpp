// A failed SG_IO call, read through the one errno map and the one completion
// check, as each of the two commands sees it.

#include "scsi_completion.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ata_information.h"
#include "ata_pass_through.h"
#include "last_error.h"

namespace linux_disk {
namespace {

TEST(ScsiCompletion, AFailedCallEndsEachCommandAsItsErrnoSays) {
  struct Case {
    const char* name;
    int errnoValue;
    PassThroughOutcome passThrough;
    PageOutcome inquiry;
  };
  const Case cases[] = {
      {"no SG_IO on this device (NVMe, virtio)", ENOTTY, PassThroughOutcome::NotSupported, PageOutcome::NoScsi},
      {"a CDB the host does not take", EINVAL, PassThroughOutcome::NotSupported, PageOutcome::NoScsi},
      {"no rights", EPERM, PassThroughOutcome::AccessDenied, PageOutcome::AccessDenied},
      {"no rights to the node", EACCES, PassThroughOutcome::AccessDenied, PageOutcome::AccessDenied},
      {"timed out", ETIMEDOUT, PassThroughOutcome::TimedOut, PageOutcome::TimedOut},
      {"the device went away", ENODEV, PassThroughOutcome::Failed, PageOutcome::Failed},
      {"an I/O error", EIO, PassThroughOutcome::Failed, PageOutcome::Failed},
  };
  for (const Case& c : cases) {
    ScsiCompletion failed;
    failed.systemError = WindowsErrorFromErrno(c.errnoValue);
    EXPECT_EQ(DecodePassThrough(failed), (PassThroughResult{c.passThrough, std::nullopt})) << c.name;
    EXPECT_EQ(DecodeInquiry(failed), c.inquiry) << c.name;
  }
}

}  // namespace
}  // namespace linux_disk
