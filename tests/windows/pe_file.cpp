/*
 * Loads a whole PE file into memory and takes from it the machine, the symbol count, the section
 * contents and the imported DLLs. ReadPeFile goes from the MZ header to the PE signature, the COFF
 * header, the optional header and the section table. The section headers collected on the way then
 * turn the import directory's memory addresses into file offsets. Every read of the buffer passes
 * through Bytes, so an offset beyond the end throws instead of giving a partial result.
 */
#include "pe_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t kCoffSymbolSize = 18;  // IMAGE_SIZEOF_SYMBOL, unpadded

// The file's bytes, read only within their bounds.
class Bytes {
 public:
  explicit Bytes(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

  template <typename T>
  T At(std::size_t offset) const {
    Check(offset, sizeof(T));
    T value;
    // Copied rather than read through a cast pointer, since an offset in the file need not be
    // aligned for T. T must be trivially copyable.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  std::string CString(std::size_t offset) const {
    Check(offset, 1);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, bytes_.end(), '\0');
    if (end == bytes_.end()) throw std::runtime_error("unterminated name in the PE file");
    return {begin, end};
  }

  std::string Range(std::size_t offset, std::size_t size) const {
    Check(offset, size);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(size)};
  }

 private:
  void Check(std::size_t offset, std::size_t size) const {
    // Subtracts instead of adding offset and size, whose sum could wrap. In a file of 100 bytes, 4
    // bytes at 96 pass and 5 throw; a size of 0 at offset 100 passes.
    if (offset > bytes_.size() || bytes_.size() - offset < size) throw std::runtime_error("beyond the PE file's end");
  }

  std::vector<char> bytes_;
};

std::vector<char> ReadWhole(const std::filesystem::path& path) {
  // Binary mode, as text mode on Windows would turn CR LF into LF and shift every later offset.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An 8-byte section name, or "/N": the name at offset N of the string table,
// which follows the symbol table.
std::string SectionName(const Bytes& file, const IMAGE_FILE_HEADER& coff, const IMAGE_SECTION_HEADER& section) {
  // A name of exactly eight characters fills the field without a null, hence the bounded length.
  const std::string shortName(reinterpret_cast<const char*>(section.Name),
                              strnlen(reinterpret_cast<const char*>(section.Name), IMAGE_SIZEOF_SHORT_NAME));
  if (shortName.empty() || shortName[0] != '/') return shortName;
  // With a symbol table at 1000 and 10 symbols the string table starts at 1180, so "/4" names the
  // string at 1184.
  const std::size_t stringTable = coff.PointerToSymbolTable + std::size_t{coff.NumberOfSymbols} * kCoffSymbolSize;
  return file.CString(stringTable + std::stoul(shortName.substr(1)));
}

struct LoadedSection {
  IMAGE_SECTION_HEADER header;
  bool Holds(DWORD rva) const {
    // The first test also keeps the unsigned subtraction from wrapping. The larger size counts
    // because either may exceed the other: file data is padded, and memory may extend past it with
    // zeros.
    return rva >= header.VirtualAddress &&
           rva - header.VirtualAddress < std::max(header.Misc.VirtualSize, header.SizeOfRawData);
  }
};

std::size_t FileOffsetOf(const std::vector<LoadedSection>& sections, DWORD rva) {
  for (const LoadedSection& section : sections) {
    // For a section at address 0x2000 whose data starts at 0x600 in the file, address 0x2010 lies
    // at 0x610.
    if (section.Holds(rva)) return section.header.PointerToRawData + (rva - section.header.VirtualAddress);
  }
  throw std::runtime_error("address outside every section");
}

// The data directories follow the optional header's fixed fields, whose
// size differs between PE32 and PE32+.
IMAGE_DATA_DIRECTORY Directory(const Bytes& file, std::size_t optionalHeader, int entry) {
  const WORD magic = file.At<WORD>(optionalHeader);
  std::size_t countOffset = 0;
  std::size_t directories = 0;
  if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    countOffset = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
    directories = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
  } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    countOffset = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
    directories = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  } else {
    throw std::runtime_error("unknown optional header");
  }
  // The file says how many directories it has. An entry past that count is returned as all zeros,
  // which the callers read as absent.
  if (file.At<DWORD>(optionalHeader + countOffset) <= static_cast<DWORD>(entry)) return {};
  return file.At<IMAGE_DATA_DIRECTORY>(optionalHeader + directories +
                                       static_cast<std::size_t>(entry) * sizeof(IMAGE_DATA_DIRECTORY));
}

std::vector<std::string> ImportedDlls(const Bytes& file, const std::vector<LoadedSection>& sections,
                                      const IMAGE_DATA_DIRECTORY& imports) {
  std::vector<std::string> dlls;
  if (imports.VirtualAddress == 0) return dlls;
  // The descriptors end with one that is all zeros.
  for (std::size_t at = FileOffsetOf(sections, imports.VirtualAddress);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto descriptor = file.At<IMAGE_IMPORT_DESCRIPTOR>(at);
    if (descriptor.Name == 0 && descriptor.FirstThunk == 0) break;
    // The name is itself a memory address and may lie in another section than the descriptors, so
    // it is looked up separately.
    dlls.push_back(file.CString(FileOffsetOf(sections, descriptor.Name)));
  }
  return dlls;
}

}  // namespace

// The first section of that name, or null. The pointer goes into sections and holds only while
// this PeFile lives and the vector is unchanged.
const PeSection* PeFile::Section(std::string_view name) const {
  const auto found = std::find_if(sections.begin(), sections.end(), [&](const PeSection& s) { return s.name == name; });
  return found == sections.end() ? nullptr : &*found;
}

PeFile ReadPeFile(const std::filesystem::path& path) {
  const Bytes file(ReadWhole(path));
  const auto dos = file.At<IMAGE_DOS_HEADER>(0);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE) throw std::runtime_error("no MZ header");
  // e_lfanew is signed; a negative value becomes a huge offset, which the next read refuses.
  const auto ntHeaders = static_cast<std::size_t>(dos.e_lfanew);
  if (file.At<DWORD>(ntHeaders) != IMAGE_NT_SIGNATURE) throw std::runtime_error("no PE signature");
  const std::size_t coffAt = ntHeaders + sizeof(DWORD);
  const auto coff = file.At<IMAGE_FILE_HEADER>(coffAt);
  const std::size_t optionalHeader = coffAt + sizeof(IMAGE_FILE_HEADER);

  PeFile pe;
  pe.machine = coff.Machine;
  pe.symbolCount = coff.NumberOfSymbols;
  std::vector<LoadedSection> loaded;
  // The stored size, not that of a structure, finds the table, so this holds for PE32 and PE32+
  // alike.
  const std::size_t sectionTable = optionalHeader + coff.SizeOfOptionalHeader;
  for (std::size_t index = 0; index < coff.NumberOfSections; ++index) {
    const auto header = file.At<IMAGE_SECTION_HEADER>(sectionTable + index * sizeof(IMAGE_SECTION_HEADER));
    loaded.push_back({header});
    // A memory size of 0x1234 with 0x1400 bytes in the file gives 0x1234, dropping the padding. A
    // section with no file data gives an empty string.
    const DWORD contents =
        header.Misc.VirtualSize == 0 ? header.SizeOfRawData : std::min(header.Misc.VirtualSize, header.SizeOfRawData);
    pe.sections.push_back({SectionName(file, coff, header), file.Range(header.PointerToRawData, contents)});
  }
  // Has to follow the loop, because the import addresses may fall in any of the sections.
  pe.importedDlls = ImportedDlls(file, loaded, Directory(file, optionalHeader, IMAGE_DIRECTORY_ENTRY_IMPORT));
  pe.delayImportSize = Directory(file, optionalHeader, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size;
  return pe;
}
