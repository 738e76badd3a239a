#pragma once
// The drive query: one drive's identity asked of the disk driver through
// the SMART interface, from the open to the decoded record.

#include <cstdint>
#include <optional>

#include "drive_record.h"
#include "kernel32.h"

namespace drive_identification {

// True on the Windows NT family from version 4.0 on.
bool IsNtFamily();

// Opens the drive's own device on the NT family, the shared SMART driver
// device otherwise. Returns the invalid handle when the open fails.
win32::HANDLE OpenDriveDevice(std::int32_t drive, bool ntFamily);

// True when the driver answers the SMART version request.
bool ProbeDriverVersion(win32::HANDLE device);

}  // namespace drive_identification

// Asks the driver for the drive's identity. Any failure on the way gives the
// empty record; the device is closed before this returns. The form's own
// name for the query, so it stays outside the chain's namespace, beside the
// form's code that calls it.
drive_identification::DriveRecord QueryDrive(std::int32_t drive);

// The same query, telling beside the record the device and the system's
// reason where the system refused one of its calls for lack of rights
// (ERROR_ACCESS_DENIED); none otherwise. The record is the empty one all the
// same; a drive that is absent, or that opens but is no ATA disk, is no such
// refusal.
drive_identification::DriveRecord QueryDrive(std::int32_t drive,
                                             std::optional<drive_identification::CallFailure>& refusal);
