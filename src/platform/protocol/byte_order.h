#pragma once
// Multi-byte fields in byte buffers: little-endian as the Windows driver's
// structures hold them, big-endian as SCSI commands and pages do. Written
// byte by byte, so the host's own order never matters.

#include <cstddef>
#include <cstdint>
#include <span>

namespace bytes {

inline void PutLittleEndian32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetLittleEndian32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{in[at + i]} << (8 * i);
  return value;
}

inline void PutBigEndian16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

inline std::uint16_t GetBigEndian16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

}  // namespace bytes
