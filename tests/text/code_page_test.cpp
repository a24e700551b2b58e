/*
 * Checks the pair of conversions between UTF-8 and the window's single-byte code page. Characters
 * the code page has must survive both directions unchanged. Characters it lacks, and malformed
 * UTF-8, must become '?' on the way to the window. The parameterised suites share the Conversion
 * record and take their test names from its name field. The last test pushes all 256 byte values
 * through both directions.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/code_page.h"

namespace {

using varnel::text::Utf8FromWindowCodePage;
using varnel::text::WindowCodePageFromUtf8;

// One case. name becomes the gtest name suffix, so it must be a valid identifier and unique within
// its suite. Both texts are std::string so that embedded NULs are kept.
struct Conversion {
  const char* name;
  std::string utf8;
  std::string windowText;
};
// Makes a failing case print only its name rather than dumping raw, possibly invalid, byte
// strings.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }
std::string NameOf(const testing::TestParamInfo<Conversion>& info) { return info.param.name; }

// Characters the code page has: the same text either way.
class BothWaysTest : public testing::TestWithParam<Conversion> {};

TEST_P(BothWaysTest, ConvertsToTheWindowAndBack) {
  EXPECT_EQ(WindowCodePageFromUtf8(GetParam().utf8), GetParam().windowText);
  EXPECT_EQ(Utf8FromWindowCodePage(GetParam().windowText), GetParam().utf8);
}

// NulKept builds both strings with an explicit length of 3, because constructing them from a plain
// literal would stop at the NUL and test nothing.
INSTANTIATE_TEST_SUITE_P(
    CodePage, BothWaysTest,
    testing::Values(Conversion{"Empty", "", ""}, Conversion{"Ascii", "COM7: 9600 baud", "COM7: 9600 baud"},
                    Conversion{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)},
                    Conversion{"Latin1Letters", "è stato scollegato? velocità, può",
                               "\xE8 stato scollegato? velocit\xE0, pu\xF2"},
                    Conversion{"Guillemets", "«radio»", "\xABradio\xBB"},
                    Conversion{"NoBreakSpace", "\u00A0", "\xA0"}, Conversion{"LastByte", "ÿ", "\xFF"},
                    // Windows-1252's own characters at 80..9F.
                    Conversion{"Euro", "€", "\x80"}, Conversion{"Ellipsis", "Ricerca…", "Ricerca\x85"},
                    Conversion{"Dashes", "– —", "\x96 \x97"},
                    Conversion{"Quotes", "‘’“”", "\x91\x92\x93\x94"}, Conversion{"TradeMark", "™", "\x99"},
                    Conversion{"CapitalYDiaeresis", "Ÿ", "\x9F"},
                    // The five undefined bytes stand for the C1 controls.
                    Conversion{"Undefined", "\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"}),
    NameOf);

// What the code page lacks, and what is no UTF-8: a '?' in the window.
class ToWindowOnlyTest : public testing::TestWithParam<Conversion> {};

TEST_P(ToWindowOnlyTest, SubstitutesAQuestionMark) {
  EXPECT_EQ(WindowCodePageFromUtf8(GetParam().utf8), GetParam().windowText);
}

INSTANTIATE_TEST_SUITE_P(Missing, ToWindowOnlyTest,
                         testing::Values(Conversion{"TwoByteLetters", "Żółć", "?\xF3??"},
                                         Conversion{"ThreeBytes", "日本", "??"},
                                         Conversion{"FourBytes", "ok 😀", "ok ?"},
                                         Conversion{"NoBreakHyphen", "a\u2011b", "a?b"}),
                         NameOf);

INSTANTIATE_TEST_SUITE_P(Malformed, ToWindowOnlyTest,
                         testing::Values(Conversion{"StrayContinuation", "a\x80z", "a?z"},
                                         Conversion{"CutAtTheEnd", "a\xE2\x82", "a??"},
                                         Conversion{"CutByAnAsciiByte", "\xC3z", "?z"},
                                         Conversion{"Overlong", "\xC0\xAF", "??"},
                                         Conversion{"Surrogate", "\xED\xA0\x80", "???"},
                                         Conversion{"BeyondUnicode", "\xF4\x90\x80\x80", "????"},
                                         Conversion{"NoLeadByte", "\xFF\xFE", "??"}),
                         NameOf);

// Every byte, the five undefined ones included, must decode to UTF-8 that encodes back to the same
// byte, so the window-to-UTF-8 direction never loses information.
TEST(CodePageTest, EveryByteComesBackFromUtf8) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  EXPECT_EQ(WindowCodePageFromUtf8(Utf8FromWindowCodePage(everyByte)), everyByte);
}

}  // namespace
