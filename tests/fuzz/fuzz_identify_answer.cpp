// Runs the drive query over whatever a driver might answer: the first bytes
// pick the step that fails and how much of the answer the driver writes back;
// the rest is the identify answer. The sanitizers catch any read or write
// outside the chain's buffers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drive_query.h"
#include "simulated_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  simulated::Drive drive;
  drive.failsAt = static_cast<simulated::FailsAt>(data[0] % 5);
  drive.identifyBytesWritten = static_cast<std::uint32_t>(data[1]) * 4u;
  const bool olderFamily = (data[2] & 1) != 0;
  const std::size_t answerBytes = std::min(size - 3, drive.answer.size());
  std::memcpy(drive.answer.data(), data + 3, answerBytes);

  simulated::Driver& driver = simulated::TheDriver();
  driver.Reset();
  if (olderFamily) driver.SetVersion(simulated::kWindows98);
  driver.SetDrive(data[2] >> 5, drive);
  for (std::int32_t number = 0; number < 8; ++number) {
    const drive_identification::DriveRecord record = QueryDrive(number);
    if (record.kind == drive_identification::DriveKind::Identified &&
        (record.model.size() != 40 || record.serial.size() != 20)) {
      __builtin_trap();
    }
  }
  if (driver.OpenHandles() != 0) __builtin_trap();
  return 0;
}
