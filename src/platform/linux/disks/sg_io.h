#pragma once
// The two kinds of SCSI command this layer sends to an open block device
// through the kernel's SCSI generic interface (SG_IO): ATA PASS-THROUGH, the
// way libata, SAT-capable USB bridges and SAS HBAs take ATA commands, and
// the INQUIRY for the ATA Information page.

#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <span>

#include "ata_information.h"
#include "ata_pass_through.h"

namespace linux_disk {

// How long the kernel waits for one command before it aborts it and the
// call fails. IDENTIFY and SMART commands are answered in well under a
// second; the margin covers a disk that first has to spin up.
inline constexpr unsigned kPassThroughTimeoutMs = 15000;

// The SG_IO request for one command. The buffers must outlive the request.
sg_io_hdr MakeSgRequest(std::span<std::uint8_t> cdb, std::span<std::uint8_t> dataIn, std::span<std::uint8_t> sense);

enum class CdbLength { Sixteen, Twelve };

// One command, one SG_IO, decoded.
PassThroughResult RunAtaPassThrough(int fd, const AtaCommand& command, std::span<std::uint8_t> dataIn,
                                    CdbLength length);

// The commands of one open disk: ATA PASS-THROUGH (16) first; (12) when the
// target does not know (16) and twelveAllowed says so (its opcode, A1h,
// means BLANK to an optical drive, so it is allowed only where the target is
// known to be a disk; asked only then, since finding out costs a sysfs
// read); each sent once more after a unit attention.
PassThroughResult ExecuteAtaCommand(int fd, const std::function<bool()>& twelveAllowed, const AtaCommand& command,
                                    std::span<std::uint8_t> dataIn);

// The ATA Information page of the open disk, asked for once more after a
// unit attention.
PageOutcome ReadAtaInformationPage(int fd, AtaInformationPage& page);

}  // namespace linux_disk
