#pragma once
// The Win32 device names the layer knows.

#include <cstddef>
#include <optional>
#include <string_view>

namespace linux_disk {

// N of "\\.\PhysicalDriveN", the name matched without regard to case as the
// object manager does, N in plain decimal. None for any other path.
std::optional<std::size_t> PhysicalDriveNumber(std::string_view path);

}  // namespace linux_disk
