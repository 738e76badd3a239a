#include "refusal_message.h"

#include <cstddef>

namespace report {

namespace {

// The system's words as a clause of the message: Windows ends its sentences
// with a full stop.
std::string_view AsClause(std::string_view reason) {
  if (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
  return reason;
}

// "drive 0 (/dev/vda)", "drives 0 (/dev/sda), 1 (/dev/sdb) and 2 (/dev/sdc)".
void AppendDrives(std::string& message, const std::vector<const RefusedDrive*>& group) {
  message += group.size() == 1 ? "drive " : "drives ";
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i > 0) message += i + 1 == group.size() ? " and " : ", ";
    message.append(std::to_string(group[i]->drive)).append(" (").append(group[i]->device).append(")");
  }
}

}  // namespace

std::string RefusalMessage(const std::vector<RefusedDrive>& drives, bool administrator,
                           std::string_view administratorName) {
  std::string message;
  std::vector<bool> told(drives.size(), false);
  for (std::size_t first = 0; first < drives.size(); ++first) {
    if (told[first]) continue;
    std::vector<const RefusedDrive*> group;
    for (std::size_t i = first; i < drives.size(); ++i) {
      if (told[i] || drives[i].reason != drives[first].reason) continue;
      group.push_back(&drives[i]);
      told[i] = true;
    }
    if (!message.empty()) message += "; ";
    AppendDrives(message, group);
    message.append(": ").append(AsClause(drives[first].reason));
  }
  const std::string_view disks = drives.size() == 1 ? "this disk" : "these disks";
  if (administrator) {
    return message.append(", though HddID runs as ")
        .append(administratorName)
        .append(": the system refuses ")
        .append(disks)
        .append(" (a container or sandbox does this)");
  }
  return message.append(": HddID must run as ").append(administratorName).append(" to read ").append(disks);
}

}  // namespace report
