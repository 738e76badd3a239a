#pragma once
// What a start says of the drives the system refused for lack of rights.

#include <string>
#include <string_view>
#include <vector>

#include "form1.h"

namespace report {

// Names each refused drive with its device, beside the system's reason (the
// drives that share one named together), then what the refusal means: a
// run without the administrator's rights is told to take them; one with
// them is told that the system itself refuses the disks. administratorName
// is the platform's word for who holds those rights ("root").
std::string RefusalMessage(const std::vector<RefusedDrive>& drives, bool administrator,
                           std::string_view administratorName);

}  // namespace report
