#pragma once

#include <string>

// The folder that holds the running executable, whatever the working folder,
// without a trailing backslash. Throws IdFileError.
std::wstring ProgramFolder();
