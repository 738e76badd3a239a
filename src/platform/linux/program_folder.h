#pragma once

#include <filesystem>

// The folder that holds the running executable, whatever the working folder.
std::filesystem::path ProgramFolder();
