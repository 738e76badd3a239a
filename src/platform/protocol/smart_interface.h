#pragma once
// The structures of the Windows disk driver's SMART interface, as the chain
// sends them and the Linux layer answers them: each defined once, with its
// size and the offsets the code writes and reads checked at compile time.
// The driver packs them to single bytes; their multi-byte fields are
// little-endian (byte_order.h). Sent and answered as byte buffers, so a
// structure's trailing one-byte buffer is never part of its fixed size.

#include <cstddef>
#include <cstdint>

#include "kernel32.h"

namespace win32 {

#pragma pack(push, 1)

// The ATA registers of one command, in and out.
struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;  // the status register when the registers come back
  BYTE bReserved;
};

// The answer to SMART_GET_VERSION.
struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;  // bits 0-3: ATA devices, bits 4-7: packet devices
  DWORD fCapabilities;
  DWORD dwReserved[4];
};

// The request of SMART_SEND_DRIVE_COMMAND and SMART_RCV_DRIVE_DATA.
struct SENDCMDINPARAMS {
  DWORD cBufferSize;  // the bytes of data the command moves
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};

// How the driver ended a command.
struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;  // the ATA error register
  BYTE bReserved[2];
  DWORD dwReserved[2];
};

// The answer of SMART_SEND_DRIVE_COMMAND and SMART_RCV_DRIVE_DATA: this
// header, then the data (or the IDEREGS a register-returning command left).
struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
};

#pragma pack(pop)

static_assert(sizeof(IDEREGS) == 8);
static_assert(sizeof(GETVERSIONINPARAMS) == 24);
static_assert(offsetof(GETVERSIONINPARAMS, bIDEDeviceMap) == 3 && offsetof(GETVERSIONINPARAMS, fCapabilities) == 4);
static_assert(offsetof(SENDCMDINPARAMS, irDriveRegs) == 4 && offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(offsetof(SENDCMDINPARAMS, bBuffer) == 32);
static_assert(sizeof(DRIVERSTATUS) == 12);
static_assert(offsetof(SENDCMDOUTPARAMS, DriverStatus) == 4 && offsetof(SENDCMDOUTPARAMS, bBuffer) == 16);

// The fixed sizes as they cross the interface. (The bit values below go by
// names of their own: the system's headers define theirs as macros.)
inline constexpr std::size_t kVersionAnswerSize = sizeof(GETVERSIONINPARAMS);
inline constexpr std::size_t kCommandBlockSize = offsetof(SENDCMDINPARAMS, bBuffer);
inline constexpr std::size_t kAnswerHeaderSize = offsetof(SENDCMDOUTPARAMS, bBuffer);
inline constexpr std::size_t kIdeRegistersSize = sizeof(IDEREGS);

// GETVERSIONINPARAMS.fCapabilities bits.
inline constexpr DWORD kCapAtaIdentify = 0x1;    // CAP_ATA_ID_CMD
inline constexpr DWORD kCapAtapiIdentify = 0x2;  // CAP_ATAPI_ID_CMD
inline constexpr DWORD kCapSmart = 0x4;          // CAP_SMART_CMD

// DRIVERSTATUS.bDriverError of a command the driver completed.
inline constexpr BYTE kSmartNoError = 0;  // SMART_NO_ERROR

}  // namespace win32
