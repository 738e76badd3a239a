// The ID file's bytes: the ID text in the ANSI code page, with no line end
// added, replacing whatever was there.

#include "id_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform_calls.h"
#include "temporary_folder.h"

using namespace report;

namespace {

std::string Read(const std::filesystem::path& path) {
  // Binary mode keeps each CR LF pair as stored; text mode on Windows would fold it to LF and hide
  // a difference.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WriteIdFile, WritesTheIdTextByteForByte) {
  struct Case {
    const char* name;
    std::u16string idText;
    std::string bytes;
  };
  // The last case gives its length, 6, since a string built from the pointer alone would stop at
  // the first NUL and be empty.
  const Case cases[] = {
      {"no identified drive", u"", ""},
      {"one drive", u"ST3500418AS\r\n9VM1\r\n", "ST3500418AS\r\n9VM1\r\n"},
      {"several drives, an empty model", u"A\r\nB\r\n\r\nC\r\n", "A\r\nB\r\n\r\nC\r\n"},
      {"NULs and high bytes", std::u16string(u"\0\0\u00e9\u00ff\r\n", 6), std::string("\0\0\xe9\xff\r\n", 6)},
  };
  const TemporaryFolder folder;
  const ProgramFolder programFolder = OpenFolder(folder.path());
  const std::filesystem::path path = folder.path() / "HddID.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case with text longer than any expected bytes, so a write that failed to
    // truncate would leave a tail and fail the comparison.
    ReplaceFileContents(programFolder, "HddID.txt", "an older and much longer content than any of the new ones\r\n");
    WriteIdFile(programFolder, c.idText);
    EXPECT_EQ(Read(path), c.bytes);
  }
}

}  // namespace
