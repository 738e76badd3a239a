#include "identify_decoding.h"

#include <cstring>

#include "platform_calls.h"

namespace drive_identification {

namespace {

// Where the text fields of the IDENTIFY DEVICE data begin (ATA/ATAPI-8,
// words 10 and 27), as byte offsets into the block; their widths are the
// record's.
constexpr std::size_t kSerialOffset = 20;
constexpr std::size_t kModelOffset = 54;

// The block is the decoder's own copy, so the field is swapped where it is.
std::u16string DecodeTextField(IdentifyBlock& block, std::size_t offset, std::size_t length) {
  const std::span<std::uint8_t> field = std::span(block).subspan(offset, length);
  SwapBytePairs(field);
  return AnsiToWide(field);
}

}  // namespace

void SwapBytePairs(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::swap(bytes[i], bytes[i + 1]);
  }
}

void DecodeIdentifyAnswer(const IdentifyAnswer& answer, DriveRecord& record) {
  IdentifyBlock block;
  std::memcpy(block.data(), answer.data() + win32::kAnswerHeaderSize, block.size());
  record.model = DecodeTextField(block, kModelOffset, kModelLength);
  record.serial = DecodeTextField(block, kSerialOffset, kSerialLength);
}

}  // namespace drive_identification
