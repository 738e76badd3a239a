/*
 * Checks the conversion from UTF-16 to UTF-8 on a table of named texts, one test for each row. The
 * rows take the code points on both sides of each change in encoded length, an embedded NUL, and
 * surrogates both paired and alone.
 */
#include "form1_window_text.h"

#include <gtest/gtest.h>

namespace {

struct Conversion {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

// GoogleTest calls this to show a parameter, so a failure gives the row's name.
void PrintTo(const Conversion& conversion, std::ostream* out) { *out << conversion.name; }

class Utf8FromUtf16Test : public testing::TestWithParam<Conversion> {};

TEST_P(Utf8FromUtf16Test, Converts) { EXPECT_EQ(Utf8FromUtf16(GetParam().utf16), GetParam().utf8); }

// A lone surrogate becomes U+FFFD (EF BF BD) and the text after it is kept: D83D D83D DE00 gives
// one replacement, then U+1F600. Some literals are split because a hex escape would take a
// following "A" or "C" as another digit. The row names end up in the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8FromUtf16Test,
    testing::Values(
        Conversion{"empty", u"", ""}, Conversion{"ascii_with_tabs", u"\tModel:\tX", "\tModel:\tX"},
        // The report's lines hold a drive's bytes as U+0000 to U+00FF.
        Conversion{"nul_kept", std::u16string(u"A\0B", 3), std::string("A\0B", 3)},
        Conversion{"last_one_byte", u"\u007F", "\x7F"}, Conversion{"first_two_bytes", u"\u0080", "\xC2\x80"},
        Conversion{"latin1_letter", u"\u00C9CO",
                   "\xC3\x89"
                   "CO"},
        Conversion{"latin1_last", u"\u00FF", "\xC3\xBF"}, Conversion{"last_two_bytes", u"\u07FF", "\xDF\xBF"},
        Conversion{"first_three_bytes", u"\u0800", "\xE0\xA0\x80"}, Conversion{"euro", u"\u20AC", "\xE2\x82\xAC"},
        Conversion{"last_of_the_plane", u"\uFFFF", "\xEF\xBF\xBF"},
        Conversion{"surrogate_pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        Conversion{"last_code_point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        Conversion{"lone_high_at_end", u"A\xD83D", "A\xEF\xBF\xBD"},
        Conversion{"lone_high_then_letter",
                   u"\xD83D"
                   "A",
                   "\xEF\xBF\xBD"
                   "A"},
        Conversion{"lone_low",
                   u"\xDE00"
                   "A",
                   "\xEF\xBF\xBD"
                   "A"},
        Conversion{"two_highs_then_low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<Conversion>& test) { return std::string(test.param.name); });

}  // namespace
