#include "ata_command_whitelist.h"

namespace linux_disk {
namespace {

AllowedCommand ClassifySmartSubcommand(const AtaTaskFile& registers) {
  switch (registers.features) {
    case ata::kSmartEnableOperations:
    case ata::kSmartDisableOperations:
      return AllowedCommand::NonData;
    case ata::kSmartReturnStatus:
      return AllowedCommand::NonDataReturningRegisters;
    case ata::kSmartReadData:
    case ata::kSmartReadThresholds:
      return AllowedCommand::DataIn;
    case ata::kSmartReadLog:
      // The count register is the number of log pages; the layer moves one.
      return registers.count == 1 ? AllowedCommand::DataIn : AllowedCommand::Refused;
    default:
      // Among them SMART WRITE LOG, EXECUTE OFF-LINE IMMEDIATE and the
      // attribute autosave and automatic off-line switches.
      return AllowedCommand::Refused;
  }
}

}  // namespace

AllowedCommand ClassifyAtaCommand(const AtaTaskFile& registers) {
  switch (registers.command) {
    case ata::kIdentifyDevice:
    case ata::kIdentifyPacketDevice:
      return AllowedCommand::DataIn;
    case ata::kSmart:
      return ClassifySmartSubcommand(registers);
    default:
      return AllowedCommand::Refused;
  }
}

}  // namespace linux_disk
