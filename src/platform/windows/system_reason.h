#pragma once

#include <string>

// The system's own wording of a Windows error code, in UTF-8, without the
// line end it comes with.
std::string SystemReason(unsigned long error);
