/*
 * Checks that AnsiToWide and WideToAnsi undo each other for all 256 byte values and carry NULs
 * through like other characters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform_calls.h"

namespace {

TEST(AnsiCodePage, EveryByteValueSurvivesTheRoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);  // one character per byte, NUL included
  const std::string back = WideToAnsi(wide);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), all);
}

TEST(AnsiCodePage, KeepsEmbeddedNulsInBothDirections) {
  const std::uint8_t bytes[] = {'A', 0, 'B', 0};
  // The explicit length 4 keeps the NULs; a string built from the literal alone would end at the
  // first.
  EXPECT_EQ(AnsiToWide(bytes), std::u16string(u"A\0B\0", 4));
  EXPECT_EQ(WideToAnsi(std::u16string(u"\0x\0", 3)), std::string("\0x\0", 3));
}

}  // namespace
