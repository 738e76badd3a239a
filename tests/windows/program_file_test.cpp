// The built HddID.exe as a file: what it declares to the system (its
// manifest, read back through the system's own activation contexts), what it
// says of itself (its version resource), what it needs to start (its
// imports) and what it carries (no symbols in a release build).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pe_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = HDDID_PROGRAM;

struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

std::string ManifestOf(const fs::path& program) {
  const Module module(
      LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return {};
  const HRSRC found = FindResourceW(module.get(), CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
  if (found == nullptr) return {};
  const void* bytes = LockResource(LoadResource(module.get(), found));
  return {static_cast<const char*>(bytes), SizeofResource(module.get(), found)};
}

// The activation context that Windows makes from the program's manifest when
// it starts the program.
class ProgramActivationContext {
 public:
  explicit ProgramActivationContext(const fs::path& program) : path_(program.native()) {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path_.c_str();
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    context_ = CreateActCtxW(&request);
  }
  ~ProgramActivationContext() {
    if (Valid()) ReleaseActCtx(context_);
  }
  ProgramActivationContext(const ProgramActivationContext&) = delete;
  ProgramActivationContext& operator=(const ProgramActivationContext&) = delete;

  bool Valid() const { return context_ != INVALID_HANDLE_VALUE; }

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION RunLevel() const {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    SIZE_T size = 0;
    if (!QueryActCtxW(0, context_, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &size)) {
      level.RunLevel = ACTCTX_RUN_LEVEL_UNSPECIFIED;
    }
    return level;
  }

  // Whether a window class of this name is taken from an assembly the
  // manifest depends on rather than from user32.
  bool RedirectsWindowClass(const wchar_t* className) const {
    ULONG_PTR cookie = 0;
    if (!ActivateActCtx(context_, &cookie)) return false;
    ACTCTX_SECTION_KEYED_DATA data{};
    data.cbSize = sizeof data;
    const bool found =
        FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_WINDOW_CLASS_REDIRECTION, className, &data);
    DeactivateActCtx(0, cookie);
    return found;
  }

 private:
  std::wstring path_;
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST(ProgramManifest, RunsAsInvokerOnWindows7To11WithCommonControls6AndLeavesDpiToTheSystem) {
  const std::string manifest = ManifestOf(kProgram);
  ASSERT_FALSE(manifest.empty()) << "no manifest resource";

  const ProgramActivationContext context(kProgram);
  ASSERT_TRUE(context.Valid()) << "the system refuses the manifest: error " << GetLastError();
  const auto level = context.RunLevel();
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
  EXPECT_TRUE(context.RedirectsWindowClass(L"Button")) << "the button is not the common controls' own";
  EXPECT_TRUE(context.RedirectsWindowClass(L"ListBox")) << "the list is not the common controls' own";

  const char* const kSupportedSystems[] = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
  };
  for (const char* system : kSupportedSystems) {
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + system + "\"/>"), std::string::npos) << system;
  }
  // Declared, the system would leave Form1's fixed pixels unscaled.
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos) << manifest;
}

// A string of the version resource's block for U.S. English in UTF-16.
std::wstring VersionString(const std::vector<BYTE>& resource, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(resource.data(), path.c_str(), &value, &length) || length == 0) return L"(none)";
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(ProgramVersion, NamesTheProgramAndCarriesTheProjectVersion) {
  DWORD ignored = 0;
  std::vector<BYTE> resource(GetFileVersionInfoSizeW(kProgram.c_str(), &ignored));
  ASSERT_FALSE(resource.empty()) << "no version resource";
  ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, static_cast<DWORD>(resource.size()), resource.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(resource.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  const DWORD mostSignificant = MAKELONG(HDDID_VERSION_MINOR, HDDID_VERSION_MAJOR);
  const DWORD leastSignificant = MAKELONG(0, HDDID_VERSION_PATCH);
  EXPECT_EQ(fixed.dwFileVersionMS, mostSignificant);
  EXPECT_EQ(fixed.dwFileVersionLS, leastSignificant);
  EXPECT_EQ(fixed.dwProductVersionMS, mostSignificant);
  EXPECT_EQ(fixed.dwProductVersionLS, leastSignificant);
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

  const std::pair<const wchar_t*, std::wstring> kStrings[] = {
      {L"ProductName", L"HddID"},
      {L"FileDescription", L"HDD Information"},
      {L"OriginalFilename", L"HddID.exe"},
      {L"FileVersion", HDDID_VERSION_TEXT},
      {L"ProductVersion", HDDID_VERSION_TEXT},
  };
  for (const auto& [name, expected] : kStrings) {
    EXPECT_EQ(VersionString(resource, name), expected) << std::wstring(name);
  }
}

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(tolower(c)); });
  return text;
}

TEST(ProgramFile, IsBuiltForItsProcessorAndImportsSystemDllsOnly) {
  const PeFile program = ReadPeFile(kProgram);
  EXPECT_EQ(program.machine, sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);

  // Each found in the system folder of every Windows from 7 on: none has to
  // travel with the program.
  const std::vector<std::string> kSystemDlls = {"kernel32.dll", "user32.dll",   "gdi32.dll",   "msvcrt.dll",
                                                "advapi32.dll", "comctl32.dll", "shell32.dll", "version.dll"};
  std::vector<std::string> imported;
  for (const std::string& dll : program.importedDlls) imported.push_back(Lowercase(dll));
  for (const std::string& dll : imported) {
    EXPECT_NE(std::find(kSystemDlls.begin(), kSystemDlls.end(), dll), kSystemDlls.end()) << dll << " is imported";
  }
  for (const char* needed : {"kernel32.dll", "user32.dll"}) {
    EXPECT_NE(std::find(imported.begin(), imported.end(), needed), imported.end()) << needed << " is missing";
  }
  EXPECT_EQ(program.delayImportSize, 0u) << "DLLs are loaded later by name";
}

// The CRC-32 that a debug link holds of its file (the polynomial of ISO 3309,
// bits reflected).
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(ProgramFile, ReleaseBuildCarriesNoSymbolsAndLinksTheFileThatKeepsThem) {
  // Only a release build is stripped (by objcopy, which the toolchain has).
  if (!HDDID_RELEASE_BUILD) GTEST_SKIP() << "not a release build: the program keeps its symbols";
  const PeFile program = ReadPeFile(kProgram);
  EXPECT_EQ(program.symbolCount, 0u);
  for (const PeSection& section : program.sections) {
    EXPECT_NE(section.name.rfind(".debug", 0), 0u) << section.name << " is left";
  }

  // The file's name, padded with NULs to a multiple of four, then its CRC.
  const PeSection* link = program.Section(".gnu_debuglink");
  ASSERT_NE(link, nullptr) << "no debug link";
  const std::string name = link->bytes.c_str();
  ASSERT_EQ(link->bytes.size(), (name.size() + 4) / 4 * 4 + 4);
  EXPECT_EQ(name, "HddID.exe.debug");
  std::uint32_t crc = 0;
  std::memcpy(&crc, link->bytes.data() + link->bytes.size() - 4, sizeof crc);

  const fs::path debugFile = kProgram.parent_path() / name;
  EXPECT_EQ(crc, Crc32(ReadBytes(debugFile)));
  EXPECT_GT(ReadPeFile(debugFile).symbolCount, 0u) << "the debug file lacks the symbols";
}

}  // namespace
