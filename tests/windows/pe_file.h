#pragma once
// A Windows program's file read from its bytes, as the PE/COFF format lays
// it out: the COFF header, the sections and the DLLs that the loader must
// find before the program starts.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct PeSection {
  std::string name;   // long names resolved through the COFF string table
  std::string bytes;  // the contents, without the file's alignment padding
};

struct PeFile {
  WORD machine = 0;       // IMAGE_FILE_MACHINE_...
  DWORD symbolCount = 0;  // entries of the COFF symbol table
  std::vector<PeSection> sections;
  std::vector<std::string> importedDlls;  // as the import directory names them
  DWORD delayImportSize = 0;              // of the delay-load import directory

  const PeSection* Section(std::string_view name) const;
};

// Throws std::runtime_error when the file is not a PE file this reader takes.
PeFile ReadPeFile(const std::filesystem::path& path);
