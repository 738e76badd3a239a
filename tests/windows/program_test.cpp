// The real HddID.exe, copied into a folder of its own and started from
// another working folder, as a user would start it.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>

#include "scratch_folder.h"
#include "test_files.h"
#include "watched_run.h"

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Model and serial of each identified drive, each line ending in CR LF.
bool IsIdText(const std::string& text) {
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos || text.substr(start, end - start).find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    start = end + 2;
  }
  return lines % 2 == 0;
}

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder);
    fs::copy_file(fs::path(HDDID_PROGRAM), program);
  }
  void TearDown() override { EXPECT_FALSE(ProcessRuns(program.native())) << "a process of the program is left behind"; }

  WatchedRun Run(const RunSetting& setting = {}) const {
    return RunWatched(program.native(), scratch.Path().native(), setting);
  }

  ScratchFolder scratch;
  // A name beyond the ANSI code page, so that the path must travel as wide text.
  const fs::path folder = scratch.Path() / L"HddID \u0416 \u00fc";
  const fs::path program = folder / L"HddID.exe";
  const fs::path idFile = folder / L"HddID.txt";
};

TEST_F(ProgramRun, ReplacesTheIdFileBesideItselfAndEndsWithoutShowingAWindow) {
  WriteBytes(idFile, "OLD MODEL\r\nOLD SERIAL\r\n");

  const WatchedRun run = Run();

  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(run.windows.empty()) << "shown: " << run.windows.size() << " windows";
  const std::string written = ReadBytes(idFile);
  EXPECT_NE(written, "OLD MODEL\r\nOLD SERIAL\r\n");
  EXPECT_TRUE(IsIdText(written)) << written;
  // Under Wine drive 0 opens but answers no SMART request and drives 1 to 7
  // are not found (kernel32_test): nothing identified, nothing refused.
  if (UnderWine()) {
    EXPECT_EQ(written, "");
  }
  EXPECT_EQ(NamesIn(folder), (std::set<std::wstring>{L"HddID.exe", L"HddID.txt"})) << "a temporary file is left";
  EXPECT_EQ(NamesIn(scratch.Path()), std::set<std::wstring>{folder.filename().native()})
      << "written to the working folder";
}

// A way to keep the ID file from being written, with what must then hold.
struct BlockedIdFile {
  const char* name;
  // Returns a handle to keep open while the program runs, or null.
  HANDLE (*block)(const fs::path& idFile);
  bool (*unchanged)(const fs::path& idFile);
  const wchar_t* reason;  // the message's reason, or null where it is the system's own
};

void PrintTo(const BlockedIdFile& blocked, std::ostream* out) { *out << blocked.name; }

const BlockedIdFile kBlockedIdFiles[] = {
    {"AFolderInItsPlace",
     [](const fs::path& idFile) -> HANDLE {
       fs::create_directory(idFile);
       return nullptr;
     },
     [](const fs::path& idFile) { return fs::is_directory(idFile) && fs::is_empty(idFile); },
     L"it is a folder, not a file"},
    {"TheOldFileOpenWithoutSharing",
     [](const fs::path& idFile) -> HANDLE {
       WriteBytes(idFile, "OLD MODEL\r\nOLD SERIAL\r\n");
       return CreateFileW(idFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
     },
     [](const fs::path& idFile) { return ReadBytes(idFile) == "OLD MODEL\r\nOLD SERIAL\r\n"; }, nullptr},
};

class BlockedProgramRun : public ProgramRun, public ::testing::WithParamInterface<BlockedIdFile> {};

TEST_P(BlockedProgramRun, ShowsTheFileAndTheReasonThenEndsWithAFailure) {
  const HANDLE held = GetParam().block(idFile);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const WatchedRun run = Run();
  if (held != nullptr) CloseHandle(held);

  ASSERT_FALSE(run.timedOut) << "the program did not end once its message was answered";
  EXPECT_NE(run.exitCode, 0u);
  ASSERT_EQ(run.windows.size(), 1u) << "expected the error message alone";
  const ShownWindow& message = run.windows[0];
  EXPECT_EQ(message.className, L"#32770");
  EXPECT_EQ(message.caption, L"HddID");
  const std::wstring named = L"cannot write " + idFile.native() + L": ";
  ASSERT_EQ(message.text.substr(0, named.size()), named);
  EXPECT_GT(message.text.size(), named.size()) << "no reason given";
  if (GetParam().reason != nullptr) {
    EXPECT_EQ(message.text.substr(named.size()), GetParam().reason);
  }
  EXPECT_TRUE(GetParam().unchanged(idFile));
  EXPECT_EQ(NamesIn(folder), (std::set<std::wstring>{L"HddID.exe", L"HddID.txt"})) << "a temporary file is left";
  EXPECT_EQ(run.standardError.substr(0, std::string("HddID: cannot write ").size()), "HddID: cannot write ");
  EXPECT_NE(run.standardError.find(Utf8(idFile)), std::string::npos) << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(IdFile, BlockedProgramRun, ::testing::ValuesIn(kBlockedIdFiles),
                         [](const auto& blocked) { return std::string(blocked.param.name); });

// Started where no one sees the screen (a service, a scheduled task, a
// remote session), a failed start shows no box that would wait for a click:
// it says why on standard error and ends at once with status 1.
TEST_F(ProgramRun, AFailureWhereNoOneSeesTheScreenEndsAtOnceWithTheReasonOnStandardError) {
  fs::create_directory(idFile);
  RunSetting unseen;
  unseen.unseenWindowStation = true;
  unseen.answerMessageBoxes = false;
  const WatchedRun run = Run(unseen);
  ASSERT_FALSE(run.timedOut) << "the start waits for someone";
  EXPECT_EQ(run.exitCode, 1u);
  const std::string named = "HddID: cannot write " + Utf8(idFile) + ": ";
  EXPECT_EQ(run.standardError.substr(0, named.size()), named);
  EXPECT_EQ(run.standardError.substr(run.standardError.size() - 2), "\r\n");
  EXPECT_TRUE(fs::is_directory(idFile));
}

// On a screen no one is at, the box closes itself and the run ends with
// status 1: after a minute in the program, after HDDID_SHORT_BOX_SECONDS in
// the tests' build of it, which differs in that value alone.
TEST_F(ProgramRun, AMessageBoxNoOneAnswersClosesItselfInTime) {
  fs::remove(program);
  fs::copy_file(fs::path(HDDID_SHORT_BOX_PROGRAM), program);
  fs::create_directory(idFile);
  RunSetting nobodyThere;
  nobodyThere.answerMessageBoxes = false;
  const auto started = std::chrono::steady_clock::now();
  const WatchedRun run = Run(nobodyThere);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(run.timedOut) << "the box never closed";
  EXPECT_EQ(run.exitCode, 1u);
  ASSERT_EQ(run.windows.size(), 1u);
  EXPECT_EQ(run.windows[0].className, L"#32770");
  EXPECT_GE(took, std::chrono::seconds(HDDID_SHORT_BOX_SECONDS) - std::chrono::milliseconds(500))
      << "the box closed before anyone could read it";
}

}  // namespace
