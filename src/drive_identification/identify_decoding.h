#pragma once
// Reading the model and serial number out of an identify request's answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ata_commands.h"
#include "drive_record.h"
#include "smart_interface.h"

namespace drive_identification {

// The answer of an identify request: the driver's SENDCMDOUTPARAMS header
// followed by the 512 bytes of ATA IDENTIFY DEVICE data.
using IdentifyAnswer = std::array<std::uint8_t, win32::kAnswerHeaderSize + ata::kSectorSize>;

// The first half of the IDENTIFY DEVICE data, the only part that is read.
using IdentifyBlock = std::array<std::uint8_t, 256>;

// Exchanges the two bytes of every pair in place. ATA text fields hold the
// first character of each word in its high byte, so a swap restores reading
// order on a little-endian buffer.
void SwapBytePairs(std::span<std::uint8_t> bytes);

// Sets the record's model text, then its serial text, from the answer.
// The kind is the caller's business and is left as it is.
void DecodeIdentifyAnswer(const IdentifyAnswer& answer, DriveRecord& record);

}  // namespace drive_identification
