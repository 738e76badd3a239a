#pragma once
// What the drive query found out about one drive.

#include <cstddef>
#include <cstdint>
#include <string>

namespace drive_identification {

// What a drive turned out to be. Values other than the named ones are kept as
// they come and reported as an unrecognised kind.
enum class DriveKind : std::uint8_t {
  NotIdentified = 0,
  Identified = 1,  // through IDENTIFY DEVICE; both texts set
  Atapi = 2,       // ATAPI drive, no information
};

// The widths in bytes of the texts IDENTIFY DEVICE holds (ATA/ATAPI-8, the
// model in words 27-46, the serial number in words 10-19).
inline constexpr std::size_t kModelLength = 40;
inline constexpr std::size_t kSerialLength = 20;

// The result of querying one drive, passed by value. The texts are as decoded
// from the drive's bytes (of those widths), untrimmed.
struct DriveRecord {
  DriveKind kind = DriveKind::NotIdentified;
  std::u16string serial;
  std::u16string model;

  friend bool operator==(const DriveRecord&, const DriveRecord&) = default;
};

}  // namespace drive_identification
