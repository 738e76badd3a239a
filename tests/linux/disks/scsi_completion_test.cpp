// How every command's SG_IO ends, read through the one completion check:
// the call's errno, the host's and the midlayer's status, the SCSI status
// and the sense key, ASC and ASCQ of either sense format.

#include "scsi_completion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "qemu_answers.h"

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ScsiCompletion, AFailedCallKeepsItsErrno) {
  struct Case {
    const char* name;
    int callErrno;
    ScsiEnd end;
  };
  // The errno alone decides the end: ENOTTY and EINVAL mean that the request was not taken,
  // ETIMEDOUT that its time ran out, and the other four end as SystemError. Those four differ only
  // in the errno kept in the result, which is how a caller tells missing rights from a lost
  // device.
  const Case cases[] = {
      {"no SG_IO on this device (NVMe, virtio)", ENOTTY, ScsiEnd::NotTaken},
      {"a CDB the host does not take", EINVAL, ScsiEnd::NotTaken},
      {"timed out", ETIMEDOUT, ScsiEnd::TimedOut},
      {"no rights", EPERM, ScsiEnd::SystemError},
      {"no rights to the node", EACCES, ScsiEnd::SystemError},
      {"the device went away", ENODEV, ScsiEnd::SystemError},
      {"an I/O error", EIO, ScsiEnd::SystemError},
  };
  for (const Case& c : cases) {
    // Only callErrno is set, so the SCSI fields keep their defaults. The nullopt asserts that a
    // failed call yields no sense code.
    EXPECT_EQ(ReadCompletion({.callErrno = c.callErrno}), (ScsiResult{c.end, std::nullopt, c.callErrno})) << c.name;
  }
}

TEST(ScsiCompletion, ReadsTheStatusesAndTheSenseOfEitherFormat) {
  struct Case {
    const char* name;
    std::uint8_t scsiStatus;
    std::uint16_t hostStatus;
    std::uint16_t driverStatus;
    Bytes sense;
    std::int32_t residual;
    ScsiResult result;
  };
  // The sense key, ASC and ASCQ come from bytes 2, 12 and 13 in fixed format (0x70) and from bytes
  // 1, 2 and 3 in descriptor format (0x72): 72 02 04 01 reads as 02/04/01. Three bytes of fixed
  // sense still give the key 0x0B, with zeros for the codes they don't reach, while three bytes of
  // descriptor sense give no code. A residual turns GOOD into Faulted but leaves CHECK CONDITION
  // as it is, as the cases with 572 show.
  const std::vector<Case> cases = {
      {"GOOD, all the data", 0x00, 0, 0, {}, 0, {ScsiEnd::Good}},
      {"GOOD, part of the data missing", 0x00, 0, 0, {}, 4, {ScsiEnd::Faulted}},
      {"invalid operation code, fixed",
       0x02,
       0,
       0x08,
       qemu::kInvalidOpcodeFixedSense,
       572,
       {ScsiEnd::CheckCondition, SenseCode{0x05, 0x20, 0x00}}},
      {"invalid field in CDB, descriptor",
       0x02,
       0,
       0x08,
       qemu::kInvalidFieldDescriptorSense,
       572,
       {ScsiEnd::CheckCondition, SenseCode{0x05, 0x24, 0x00}}},
      {"unit attention, fixed",
       0x02,
       0,
       0x08,
       qemu::kUnitAttentionFixedSense,
       0,
       {ScsiEnd::CheckCondition, SenseCode{0x06, 0x29, 0x00}}},
      {"becoming ready, descriptor",
       0x02,
       0,
       0x08,
       qemu::kNotReadyDescriptorSense,
       0,
       {ScsiEnd::CheckCondition, SenseCode{0x02, 0x04, 0x01}}},
      {"fixed sense that stops before the ASC",
       0x02,
       0,
       0x08,
       {0x70, 0x00, 0x0B},
       0,
       {ScsiEnd::CheckCondition, SenseCode{0x0B, 0, 0}}},
      {"sense in no known format", 0x02, 0, 0x08, {0x7F, 0x00, 0x05, 0x00}, 0, {ScsiEnd::CheckCondition}},
      {"descriptor sense too short for its key", 0x02, 0, 0x08, {0x72, 0x05, 0x20}, 0, {ScsiEnd::CheckCondition}},
      {"CHECK CONDITION without sense", 0x02, 0, 0x08, {}, 0, {ScsiEnd::CheckCondition}},
      {"SCSI BUSY", 0x08, 0, 0, {}, 0, {ScsiEnd::Faulted}},
      {"host timed out", 0x00, 0x03, 0, {}, 0, {ScsiEnd::TimedOut}},
      {"midlayer timed out", 0x00, 0, 0x06, {}, 0, {ScsiEnd::TimedOut}},
      {"host reset the bus", 0x00, 0x08, 0, {}, 0, {ScsiEnd::Faulted}},
      {"midlayer error", 0x00, 0, 0x04, {}, 0, {ScsiEnd::Faulted}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadCompletion({c.scsiStatus, c.hostStatus, c.driverStatus, c.sense, c.residual}), c.result) << c.name;
  }
}

}  // namespace
}  // namespace linux_disk
