// The REGEDIT4 text form of a hive: what is read, what is refused, and that
// writing and reading again gives the same tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "registry/registry_text.h"

namespace varnel::posix {
namespace {

// Every key header in these texts must begin with this hive name.
constexpr const char* kHive = "HKEY_CURRENT_USER";

// Turns text into value data. With terminated set, a zero byte is appended, as in stored REG_SZ
// data: Bytes("COM3") gives 5 bytes.
std::vector<BYTE> Bytes(std::string_view text, bool terminated = true) {
  std::vector<BYTE> data(text.begin(), text.end());
  if (terminated) data.push_back(0);
  return data;
}

// Returns null when either the key or the value is missing.
const RegistryValue* ValueAt(const RegistryKey& root, const std::vector<std::string>& path,
                             std::string_view name) {
  const RegistryKey* key = FindKey(root, path);
  return key == nullptr ? nullptr : key->FindValue(name);
}

TEST(RegistryText, ReadsEveryValueForm) {
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Ostrel\\Varnel\\Setup]\r\n"
      "\"Porta\"=\"COM3\"\r\n"
      "\"Quoted\"=\"a \\\"b\\\" c\\\\d\"\r\n"
      "\"Bit\"=dword:00000008\r\n"
      "\"Short\"=dword:a\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "    03\r\n"
      "\"Empty\"=hex:\r\n"
      "\"Multi\"=hex(7):41,00,42,00,00\r\n"
      "\"Expand\"=HEX(2):25,00\r\n"
      "@=\"default\"\r\n"
      "  \"Indented\" = \"yes\"  \n"
      "[hkey_current_user\\SOFTWARE\\Empty Key]\n";
  RegistryParseResult parsed = ParseRegistryText(text, kHive);
  ASSERT_TRUE(parsed.root) << parsed.errorLine << ": " << parsed.error;
  const std::vector<std::string> setup{"Software", "Ostrel", "Varnel", "Setup"};

  struct Expected {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Dword data is 4 bytes with the low byte first, so dword:a gives {10,0,0,0}. hex(7) gives
  // REG_MULTI_SZ and HEX(2) gives REG_EXPAND_SZ, whatever the case of "hex". An empty hex list
  // gives empty REG_BINARY data.
  const Expected expected[] = {
      {"Porta", REG_SZ, Bytes("COM3")},
      {"Quoted", REG_SZ, Bytes("a \"b\" c\\d")},
      {"Bit", REG_DWORD, {8, 0, 0, 0}},
      {"Short", REG_DWORD, {10, 0, 0, 0}},
      {"Blob", REG_BINARY, {1, 2, 3}},
      {"Empty", REG_BINARY, {}},
      {"Multi", REG_MULTI_SZ, {0x41, 0, 0x42, 0, 0}},
      {"Expand", REG_EXPAND_SZ, {0x25, 0}},
      {"", REG_SZ, Bytes("default")},
      {"Indented", REG_SZ, Bytes("yes")},
  };
  for (const Expected& value : expected) {
    SCOPED_TRACE(value.name);
    const RegistryValue* found = ValueAt(*parsed.root, setup, value.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, value.type);
    EXPECT_EQ(found->data, value.data);
  }
  // The lookup ignores case, while Name() keeps the spelling from the file.
  const RegistryKey* empty = FindKey(*parsed.root, {"software", "empty key"});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Name(), "Empty Key");
}

TEST(RegistryText, EmptyTextIsAnEmptyHive) {
  // With no other content, the REGEDIT4 header is optional: empty text and blank lines are both
  // accepted.
  for (const char* text : {"", "\n\n", "REGEDIT4\n"}) {
    RegistryParseResult parsed = ParseRegistryText(text, kHive);
    ASSERT_TRUE(parsed.root) << text;
    EXPECT_EQ(parsed.root->SubKeyCount(), 0u);
  }
}

TEST(RegistryText, RefusesWhatItDoesNotUnderstand) {
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const std::string head = "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n";
  // The length of the binary-garbage text is given explicitly, 9 bytes of header plus 4 more, so
  // the zero byte and the byte after it stay in the string.
  const Case cases[] = {
      {"no file header", "[HKEY_CURRENT_USER\\A]\n", 1},
      {"other file header", "Windows Registry Editor Version 5.00\n", 1},
      {"truncated key header", "REGEDIT4\n[HKEY_CURRENT_USER\\A\n", 2},
      {"key of another hive", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", 2},
      {"hive name run on", "REGEDIT4\n[HKEY_CURRENT_USERX]\n", 2},
      {"empty key name", "REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", 2},
      {"key deletion", "REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n", 2},
      {"value before any key", "REGEDIT4\n\"x\"=\"y\"\n", 2},
      {"truncated value name", head + "\"x\n", 3},
      {"truncated string", head + "\"x\"=\"abc\n", 3},
      {"value without data", head + "\"x\"=\n", 3},
      {"value without equals", head + "\"x\" \"y\"\n", 3},
      {"invalid escape", head + "\"x\"=\"a\\nb\"\n", 3},
      {"escape at the end", head + "\"x\"=\"a\\\n", 3},
      {"text after a string", head + "\"x\"=\"a\" b\n", 3},
      {"unknown type", head + "\"x\"=qword:0000000000000001\n", 3},
      {"value deletion", head + "\"x\"=-\n", 3},
      {"dword too long", head + "\"x\"=dword:123456789\n", 3},
      {"dword not hex", head + "\"x\"=dword:12g4\n", 3},
      {"bad hex type", head + "\"x\"=hex(z):01\n", 3},
      {"unterminated hex type", head + "\"x\"=hex(1:01\n", 3},
      {"bad hex byte", head + "\"x\"=hex:01,123\n", 3},
      {"trailing comma", head + "\"x\"=hex:01,\n", 3},
      {"continuation past the end", head + "\"x\"=hex:01,\\\n", 3},
      {"control character in a name", head + "\"a\tb\"=\"y\"\n", 3},
      {"stray text", head + "hello\n", 3},
      {"binary garbage", std::string("REGEDIT4\n\x01\xff\x00\x7f", 13), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryParseResult parsed = ParseRegistryText(c.text, kHive);
    EXPECT_FALSE(parsed.root);
    EXPECT_EQ(parsed.errorLine, c.line);
    EXPECT_FALSE(parsed.error.empty());
  }
}

// Builds a tree with awkward names and awkward data: unterminated text, embedded zeros, a line
// break, high bytes, a 2-byte dword, an unnamed type number, and a value on the root. It formats
// the tree, parses it back and requires an equal tree. Two exact lines are then checked: a dword
// is written as eight hex digits, most significant first, so {0x78,0x56,0x34,0x12} becomes
// 12345678, and an empty key still gets its own header.
TEST(RegistryText, WritingAndReadingGivesTheSameTree) {
  RegistryKey root(kHive);
  RegistryKey& setup = root.SubKeyOrCreate("Software").SubKeyOrCreate("Ostrel").SubKeyOrCreate("Setup");
  setup.SetValue("Text", REG_SZ, Bytes("plain"));
  setup.SetValue("Tricky \"name\" \\", REG_SZ, Bytes("quote \" backslash \\ ; [x] = @"));
  setup.SetValue("", REG_SZ, Bytes(""));
  setup.SetValue("Unterminated", REG_SZ, Bytes("abc", false));
  setup.SetValue("Embedded NUL", REG_SZ, {'a', 0, 'b', 0});
  setup.SetValue("Line break", REG_SZ, Bytes("a\nb"));
  setup.SetValue("High bytes", REG_SZ, Bytes("\xe8 \xc0"));
  setup.SetValue("Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12});
  setup.SetValue("Odd dword", REG_DWORD, {1, 2});
  setup.SetValue("Binary", REG_BINARY, std::vector<BYTE>(100, 0xAB));
  setup.SetValue("None", REG_NONE, {});
  setup.SetValue("Expand", REG_EXPAND_SZ, Bytes("%HOME%"));
  setup.SetValue("Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0});
  setup.SetValue("Custom type", 0x12345678, {9});
  root.SubKeyOrCreate("Software").SubKeyOrCreate("Empty");
  root.SetValue("At the root", REG_SZ, Bytes("r"));

  const std::string text = FormatRegistryText(root, kHive);
  RegistryParseResult parsed = ParseRegistryText(text, kHive);
  ASSERT_TRUE(parsed.root) << parsed.errorLine << ": " << parsed.error << "\n" << text;
  EXPECT_TRUE(*parsed.root == root) << text;
  EXPECT_NE(text.find("\"Number\"=dword:12345678\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Empty]\n"), std::string::npos) << text;
}

// A path 300 levels deep with a 100 KiB string parses, and lowercase names find it; the stored
// size counts the terminating zero.
TEST(RegistryText, LargeValuesAndDeepPathsLoad) {
  std::string path = "HKEY_CURRENT_USER";
  for (int level = 0; level < 300; ++level) path += "\\L" + std::to_string(level);
  const std::string big(100 * 1024, 'x');
  const std::string text = "REGEDIT4\n[" + path + "]\n\"Big\"=\"" + big + "\"\n";
  RegistryParseResult parsed = ParseRegistryText(text, kHive);
  ASSERT_TRUE(parsed.root) << parsed.error;
  std::vector<std::string> names;
  for (int level = 0; level < 300; ++level) names.push_back("l" + std::to_string(level));
  const RegistryValue* value = ValueAt(*parsed.root, names, "big");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->data.size(), big.size() + 1);

  // Past Windows' depth limit the path is refused rather than built.
  std::string tooDeep = "HKEY_CURRENT_USER";
  // The loop runs kMaxKeyDepth + 1 times, so the path is exactly one level past the limit.
  for (std::size_t level = 0; level <= kMaxKeyDepth; ++level) tooDeep += "\\k";
  EXPECT_FALSE(ParseRegistryText("REGEDIT4\n[" + tooDeep + "]\n", kHive).root);
}

// The access-denied marker line is read as an ordinary comment unless acceptAccessMarkers is set.
// With the option set, the key is marked, and formatting writes the marker back, so a second parse
// gives an equal tree.
TEST(RegistryText, AccessMarkersOnlyInFixtures) {
  const std::string text =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Locked]\n" + std::string(kAccessDeniedMarker) + "\n";
  RegistryParseResult plain = ParseRegistryText(text, "HKEY_LOCAL_MACHINE");
  ASSERT_TRUE(plain.root);
  EXPECT_FALSE(plain.root->FindSubKey("Locked")->AccessDenied());

  RegistryParseResult fixture =
      ParseRegistryText(text, "HKEY_LOCAL_MACHINE", RegistryTextOptions{.acceptAccessMarkers = true});
  ASSERT_TRUE(fixture.root);
  EXPECT_TRUE(fixture.root->FindSubKey("locked")->AccessDenied());
  RegistryParseResult again =
      ParseRegistryText(FormatRegistryText(*fixture.root, "HKEY_LOCAL_MACHINE"), "HKEY_LOCAL_MACHINE",
                        RegistryTextOptions{.acceptAccessMarkers = true});
  ASSERT_TRUE(again.root);
  EXPECT_TRUE(*again.root == *fixture.root);
}

}  // namespace
}  // namespace varnel::posix
