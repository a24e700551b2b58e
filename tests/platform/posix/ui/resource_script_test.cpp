// The resource script reader: template 102 and its list items as the
// program's own script gives them, and the reader's handling of bad input.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/win32.h"
#include "ui/resource_script.h"

namespace {

using varnel::posix::ui::DialogItemTemplate;
using varnel::posix::ui::ParseResourceScript;
using varnel::posix::ui::ProgramResources;
using varnel::posix::ui::ResourceScriptError;

// One control as the script should yield it: position and size in dialog units, then its style
// words.
struct ExpectedControl {
  int id;
  const char* className;
  const char* text;
  int x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
};

// These are style sets shared by several controls. Entries such as 1001 and 1025 spell out their
// own, and others add WS_DISABLED or ES_UPPERCASE.
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kList =
    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | CBS_UPPERCASE;
constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

// Listed in script order, with -1 as the id of labels. The test compares entries index by index,
// so order matters as much as values.
const ExpectedControl kTemplate102[] = {
    {-1, "STATIC", "Porta Seriale", 7, 7, 46, 8, kLabel, 0},
    {1001, "COMBOBOX", "", 58, 7, 282, 114,
     WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {1005, "BUTTON", "Connetti", 350, 7, 50, 14, kButton, 0},
    {-1, "STATIC", "BAUD : ", 7, 29, 23, 9, kLabel, 0},
    {1021, "COMBOBOX", "", 36, 27, 37, 65, kList, 0},
    {-1, "STATIC", "Bit :", 79, 30, 13, 8, kLabel, 0},
    {1022, "EDIT", "", 98, 27, 18, 12, kEdit, 0},
    {-1, "STATIC", "Parity :", 136, 30, 23, 8, kLabel, 0},
    {1023, "COMBOBOX", "", 161, 27, 37, 65, kList, 0},
    {-1, "STATIC", "Bit of Stop :", 211, 30, 40, 8, kLabel, 0},
    {1024, "EDIT", "", 253, 25, 18, 12, kEdit, 0},
    {-1, "STATIC", "RTS :", 277, 30, 20, 8, kLabel, 0},
    {1183, "COMBOBOX", "", 301, 27, 37, 65, kList, 0},
    {-1, "STATIC", "DTR :", 343, 30, 20, 8, kLabel, 0},
    {1184, "COMBOBOX", "", 365, 27, 37, 65, kList, 0},
    {-1, "STATIC", "Comando in esad.", 7, 66, 64, 8, kLabel, 0},
    {1002, "EDIT", "", 73, 62, 266, 14, kEdit | ES_UPPERCASE, 0},
    {1003, "BUTTON", "Invia", 344, 62, 50, 14, kButton | WS_DISABLED, 0},
    {2, "BUTTON", "Chiudi", 412, 43, 50, 14, kButton, 0},
    {1025, "COMBOBOX", "", 229, 47, 60, 65,
     WS_CHILD | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | CBS_UPPERCASE, 0},
    {1006, "BUTTON", "Disconnetti", 412, 7, 50, 14, kButton | WS_DISABLED, 0},
    {-1, "STATIC", "Byte 0 :", 7, 50, 27, 8, kLabel, 0},
    {1026, "EDIT", "", 36, 47, 18, 12, kEdit, 0},
    {-1, "STATIC", "Byte 1 :", 60, 50, 27, 8, kLabel, 0},
    {1027, "EDIT", "", 89, 47, 18, 12, kEdit, 0},
    {-1, "STATIC", "Byte 2 :", 111, 50, 27, 8, kLabel, 0},
    {1028, "EDIT", "", 140, 47, 18, 12, kEdit, 0},
    {-1, "STATIC", "Byte 3 :", 163, 50, 27, 8, kLabel, 0},
    {1029, "EDIT", "", 192, 47, 18, 12, kEdit, 0},
    {1004, "EDIT", "", 7, 78, 455, 267,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY |
         ES_AUTOHSCROLL,
     WS_EX_DLGMODALFRAME},
    {1007, "BUTTON", "Monitor", 412, 62, 50, 14, kButton, 0},
};

// ProgramResources() yields the program's parsed script. at(102) throws if the template is absent,
// which fails the test.
TEST(ResourceScript, Template102HasEveryControlInOrder) {
  const auto& dialog = ProgramResources().dialogs.at(102);
  EXPECT_EQ(dialog.caption, "Varnel");
  EXPECT_EQ(dialog.fontFace, "MS Shell Dlg");
  EXPECT_EQ(dialog.fontPointSize, 8);
  EXPECT_EQ(std::tie(dialog.x, dialog.y, dialog.cx, dialog.cy), std::make_tuple(0, 0, 469, 352));
  EXPECT_EQ(dialog.style,
            WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT | DS_FIXEDSYS);
  EXPECT_EQ(dialog.exStyle, WS_EX_APPWINDOW);
  // The size is asserted first so the indexed loop never reads past either array.
  ASSERT_EQ(dialog.items.size(), std::size(kTemplate102));
  for (std::size_t i = 0; i < dialog.items.size(); ++i) {
    const DialogItemTemplate& item = dialog.items[i];
    const ExpectedControl& expected = kTemplate102[i];
    // Every failure inside the loop will name the item index and its id.
    SCOPED_TRACE("item " + std::to_string(i) + " id " + std::to_string(expected.id));
    EXPECT_EQ(item.id, expected.id);
    EXPECT_EQ(item.className, expected.className);
    EXPECT_EQ(item.text, expected.text);
    EXPECT_EQ(std::tie(item.x, item.y, item.cx, item.cy),
              std::tie(expected.x, expected.y, expected.cx, expected.cy));
    EXPECT_EQ(item.style, expected.style);
    EXPECT_EQ(item.exStyle, expected.exStyle);
  }
}

// The list items as the framework reads them through FindResourceA.
std::map<int, std::vector<std::string>> ListItems(HRSRC resource) {
  // Each record is an id word, a second word that must be 0x403, and a 32-bit length split into
  // two little-endian words, followed by that many bytes of NUL-ended text. A zero id ends the
  // list. For example, "300" has length 4, so the next record starts 12 bytes later.
  const auto* data =
      static_cast<const BYTE*>(LockResource(LoadResource(GetModuleHandleA(nullptr), resource)));
  const DWORD size = SizeofResource(GetModuleHandleA(nullptr), resource);
  std::map<int, std::vector<std::string>> items;
  DWORD at = 0;
  // Reads a little-endian word, low byte first.
  auto word = [&](DWORD offset) { return static_cast<WORD>(data[offset] | data[offset + 1] << 8); };
  // The at + 2 <= size check keeps the id read inside the data even if the zero terminator is
  // missing.
  while (at + 2 <= size && word(at) != 0) {
    const int id = word(at);
    EXPECT_EQ(word(at + 2), 0x403);
    const DWORD length = word(at + 4) | static_cast<DWORD>(word(at + 6)) << 16;
    at += 8;
    // The NUL check keeps the string constructor from reading past this record.
    EXPECT_EQ(data[at + length - 1], 0) << "the text ends with its NUL";
    items[id].emplace_back(reinterpret_cast<const char*>(data + at));
    at += length;
  }
  // The two-byte zero terminator must be the last bytes of the resource.
  EXPECT_EQ(at + 2, size) << "ended by a zero word";
  return items;
}

TEST(ResourceScript, InitialListItemsInTheCompilersLayout) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(240));
  ASSERT_NE(resource, nullptr);
  auto items = ListItems(resource);
  // operator[] inserts any id it names, so the size check at the end catches only extra ids.
  EXPECT_EQ(items[1021], (std::vector<std::string>{"300", "1200", "2400", "4800", "9600", "19200"}));
  EXPECT_EQ(items[1023], (std::vector<std::string>{"N", "O", "E", "M", "S"}));
  EXPECT_EQ(items[1183], (std::vector<std::string>{"OFF", "ON"}));
  EXPECT_EQ(items[1184], (std::vector<std::string>{"OFF", "ON"}));
  ASSERT_EQ(items[1025].size(), 40u);
  // Expects 40 entries for 1025, "COM1" through "COM40", in ascending order.
  for (int n = 1; n <= 40; ++n) EXPECT_EQ(items[1025][n - 1], "COM" + std::to_string(n));
  EXPECT_EQ(items.size(), 5u);
}

TEST(ResourceScript, MissingResourcesFailWithWindowsErrors) {
  // An unknown name fails with the name error; a known name with a type it lacks fails with the
  // type error.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(999), MAKEINTRESOURCEA(240)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(102), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// The first three file-version parts joined by dots must equal VARNEL_VERSION, and the string form
// appends ".0".
TEST(ResourceScript, VersionRecordMatchesTheProjectVersion) {
  const auto& version = ProgramResources().version;
  std::ostringstream fileVersion;
  fileVersion << version.fileVersion[0] << '.' << version.fileVersion[1] << '.' << version.fileVersion[2];
  EXPECT_EQ(fileVersion.str(), VARNEL_VERSION);
  EXPECT_EQ(version.strings.at("ProductName"), "Varnel");
  EXPECT_EQ(version.strings.at("FileVersion"), std::string(VARNEL_VERSION) + ".0");
}

TEST(ResourceScript, ReaderHandlesIncludesDefinesEscapesAndNot) {
  // The files live in memory, with main.rc including ids.h and <windows.h>. IDC_A expands to (7 +
  // 3) = 10. In the caption a doubled quote becomes one quote and \x41 becomes A.
  const varnel::posix::ui::ResourceFiles files = {
      {"ids.h", "#define IDD_X 7\n#define IDC_A (IDD_X + 3)\n"},
      {"main.rc",
       "#include <windows.h>\n#include \"ids.h\"\n/* comment */\n"
       "IDD_X DIALOGEX 1, 2, 30, 40\nCAPTION \"A \"\"quoted\"\" \\x41\"\nBEGIN\n"
       "  COMBOBOX IDC_A, 1, 2, 3, 4, CBS_DROPDOWNLIST | NOT WS_TABSTOP\n"
       "  DEFPUSHBUTTON \"&OK\", IDOK, 5, 6, 7, 8\nEND\n"
       "IDD_X DLGINIT\nBEGIN\n  IDC_A, 0x403, 2L, \"Z\\0\",\n  0\nEND\n"}};
  const auto script = ParseResourceScript(files, "main.rc");
  const auto& dialog = script.dialogs.at(7);
  EXPECT_EQ(dialog.caption, "A \"quoted\" A");
  EXPECT_EQ(dialog.style & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(dialog.items.at(0).id, 10);
  // NOT WS_TABSTOP removes that style, while WS_CHILD and WS_VISIBLE come by default.
  // DEFPUSHBUTTON brings WS_TABSTOP and BS_DEFPUSHBUTTON.
  EXPECT_EQ(dialog.items.at(0).style, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST);
  EXPECT_EQ(dialog.items.at(1).style, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  // The expected bytes are id 10 as a word (10, 0), 0x403 as a word (3, 4), and 2L as 32 bits (2,
  // 0, 0, 0). Then come the string's 'Z' and 0, and finally the closing 0 word.
  EXPECT_EQ(script.dialogInitData.at(7), (std::vector<std::uint8_t>{10, 0, 3, 4, 2, 0, 0, 0, 'Z', 0, 0, 0}));
}

// Each case must throw ResourceScriptError whose message contains the expected text, with a
// file:line prefix where one is given. An exception of any other type escapes and fails the test.
TEST(ResourceScript, BadInputIsReportedWithItsPlace) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"1 DIALOGEX 0, 0, 1, 1\nSTYLE WS_NOSUCH\nBEGIN\nEND\n", "main.rc:2: unknown name WS_NOSUCH"},
      {"1 DIALOGEX 0, 0, 1, 1\nBEGIN\n  SCROLLBAR 3, 1, 1, 1, 1\nEND\n",
       "main.rc:3: unsupported control SCROLLBAR"},
      {"1 ICON \"x.ico\n", "main.rc:1: unterminated string"},
      {"#include \"missing.h\"\n", "no file \"missing.h\""},
      {"#define A A\n1 ICON \"x\"\n2 DLGINIT BEGIN A END\n", "recursive definition of A"},
      {"1 MENU BEGIN END\n", "unsupported resource type MENU"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.script);
    try {
      ParseResourceScript({{"main.rc", bad.script}}, "main.rc");
      // Reached only when the parser accepted the bad input without throwing.
      ADD_FAILURE() << "no error";
    } catch (const ResourceScriptError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos) << error.what();
    }
  }
}

// The full path must contain the test binary's name. A 5-byte buffer returns 5, sets
// ERROR_INSUFFICIENT_BUFFER and holds the first 4 characters plus a NUL. An unknown module name
// gives ERROR_MOD_NOT_FOUND.
TEST(Modules, FileNameIsTheProgramsPathAndLongNamesAreCut) {
  char path[4096];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_NE(std::string(path).find("ui_resource_script_test"), std::string::npos);
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(path, 4));
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
