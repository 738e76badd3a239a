#pragma once
// A stand-in for the SG_IO transport that answers each CDB with the next
// answer of its script, as the kernel would give it, and records every CDB
// sent: what the layer does with each answer is tested without a disk.

#include <algorithm>
#include <cerrno>
#include <deque>
#include <initializer_list>
#include <vector>

#include "disk_transport.h"
#include "qemu_answers.h"

namespace linux_disk {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  std::uint8_t scsiStatus = kScsiGood;
  Bytes sense{};
  int callErrno = 0;
};

inline const Answer kGood{};
inline const Answer kUnitAttention{kScsiCheckCondition, qemu::kUnitAttentionFixedSense};
inline const Answer kInvalidOpcode{kScsiCheckCondition, qemu::kInvalidOpcodeFixedSense};
inline const Answer kDeviceError{kScsiCheckCondition, qemu::kErrorDescriptorSense};
inline const Answer kTimedOut{kScsiGood, {}, ETIMEDOUT};

// The CDBs of the drive query's SMART ENABLE OPERATIONS and IDENTIFY DEVICE
// in both forms of ATA PASS-THROUGH.
inline const Bytes kEnable16{0x85, 0x06, 0x20, 0, 0xD8, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
inline const Bytes kEnable12{0xA1, 0x06, 0x20, 0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0};
inline const Bytes kIdentify16{0x85, 0x08, 0x0E, 0, 0x00, 0, 0x01, 0, 0x01, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0};
inline const Bytes kIdentify12{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x01, 0x00, 0x00, 0xA0, 0xEC, 0, 0};

// Answers each CDB with the next answer of its script (GOOD once it runs
// out): the sense bytes written into the caller's buffer and the data of a
// GOOD answer filled in, as SG_IO does. Records every CDB sent.
class ScriptedTransport final : public DiskTransport {
 public:
  explicit ScriptedTransport(std::initializer_list<Answer> script) : script_(script) {}

  ScsiCompletion Send(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                      std::span<std::uint8_t> sense) override {
    sent.emplace_back(cdb.begin(), cdb.end());
    const Answer answer = script_.empty() ? kGood : script_.front();
    if (!script_.empty()) script_.pop_front();
    if (answer.callErrno != 0) return {.callErrno = answer.callErrno};
    const std::size_t senseLength = std::min(answer.sense.size(), sense.size());
    std::copy_n(answer.sense.begin(), senseLength, sense.begin());
    if (answer.scsiStatus == kScsiGood) std::fill(dataIn.begin(), dataIn.end(), std::uint8_t{0x5A});
    const std::uint16_t driverStatus = answer.sense.empty() ? 0 : 0x08;  // DRIVER_SENSE
    return {answer.scsiStatus, 0, driverStatus, sense.first(senseLength), 0};
  }

  bool TakesScsiCommands() override {
    ++scsiCommandsAsked;
    return takesScsiCommands;
  }

  // As libata keeps it: only word 0 set, 0x0040.
  bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) override {
    ++keptIdentifyRequests;
    identify[0] = 0x40;
    return true;
  }

  std::vector<Bytes> sent;
  bool takesScsiCommands = false;
  int scsiCommandsAsked = 0;
  int keptIdentifyRequests = 0;

 private:
  std::deque<Answer> script_;
};

}  // namespace linux_disk
