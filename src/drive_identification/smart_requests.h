#pragma once
// The chain's two SMART requests, SMART ENABLE OPERATIONS and the identify
// read, as SENDCMDINPARAMS blocks and as the driver calls that send them.

#include <array>
#include <cstdint>

#include "drive_record.h"
#include "kernel32.h"
#include "smart_interface.h"

namespace drive_identification {

// A SENDCMDINPARAMS block as it is sent to the driver.
using CommandBlock = std::array<std::uint8_t, win32::kCommandBlockSize>;

// The SENDCMDOUTPARAMS header that answers the enable request.
using EnableAnswer = std::array<std::uint8_t, win32::kAnswerHeaderSize>;

// The drive/head register: the master/slave bit follows the drive number only
// where the older family's single SMART device serves every drive.
std::uint8_t DriveHeadValue(std::int32_t drive, bool ntFamily);

// SENDCMDINPARAMS: the data size, the registers and the drive number; every
// other byte is reserved and stays zero.
CommandBlock BuildCommandBlock(std::uint32_t bufferSize, const win32::IDEREGS& registers, std::int32_t drive);

CommandBlock BuildEnableBlock(std::int32_t drive, bool ntFamily);
CommandBlock BuildIdentifyBlock(std::uint8_t command, std::int32_t drive, bool ntFamily);

// Switches on the drive's SMART feature set. True when the driver accepted it.
bool SendSmartEnable(win32::HANDLE device, std::int32_t drive, bool ntFamily);

// Reads the drive's identify data and decodes it into the record's texts.
// True when the driver accepted the request; on false the record is untouched.
bool ReadIdentifyData(win32::HANDLE device, std::uint8_t command, std::int32_t drive, bool ntFamily,
                      DriveRecord& record);

}  // namespace drive_identification
