// HKEY_CURRENT_USER through the registry calls: values of every type, sizes
// and error codes, names without regard to case, keys created on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "registry/open_key_counts.h"
#include "registry/registry_text.h"
#include "registry_test_support.h"
#include "test_support.h"

namespace varnel::test {
namespace {

using posix::UserRegistryFile;

// Four-level path used by most tests; in a fresh home none of its levels exist yet, and the later
// disposition checks show CreateUserKey making them all as REG_CREATED_NEW_KEY.
constexpr const char* kSetup = "Software\\Ostrel\\Varnel\\Setup";

// Writes every value through one key, which the inner scope closes before anything is read, then
// checks each value twice: the parsed text of the file must hold its exact type and bytes, and
// RegQueryValueExA on a new handle must return them too.
TEST(UserRegistry, EveryValueTypeRoundTripsThroughTheFile) {
  ScopedConfigHome home;
  struct Value {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Edge cases must survive byte for byte: REG_SZ without a terminator stays 3 bytes, empty text
  // is just the terminator, REG_NONE has zero bytes, and the empty name is the key's default
  // value.
  const Value values[] = {
      {"Text", REG_SZ, {'C', 'O', 'M', '3', 0}},
      {"Unterminated text", REG_SZ, {'C', 'O', 'M'}},
      {"Empty text", REG_SZ, {0}},
      {"Number", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"Binary", REG_BINARY, {0, 1, 2, 0xFE, 0xFF}},
      {"Expand", REG_EXPAND_SZ, {'%', 'X', '%', 0}},
      {"Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
      {"None", REG_NONE, {}},
      {"", REG_SZ, {'d', 0}},
  };
  {
    ScopedKey key;
    ASSERT_EQ(CreateUserKey(kSetup, key), ERROR_SUCCESS);
    for (const Value& value : values) {
      // The size comes from the vector, so the unterminated REG_SZ is written as exactly 3 bytes
      // and must come back as 3, with no terminator added.
      ASSERT_EQ(RegSetValueExA(key.get(), value.name, 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size())),
                ERROR_SUCCESS);
    }
  }
  // What a fresh program would read: the file itself.
  const auto parsed = posix::ParseRegistryText(ReadFileText(UserRegistryFile()), "HKEY_CURRENT_USER");
  // parsed.error is printed only when parsing failed, to show why the file could not be read.
  ASSERT_TRUE(parsed.root) << parsed.error;
  // A nullptr here would mean the file lacks one of the four levels, so every value check below
  // depends on this lookup.
  const posix::RegistryKey* setup = posix::FindKey(*parsed.root, {"Software", "Ostrel", "Varnel", "Setup"});
  ASSERT_NE(setup, nullptr);

  ScopedKey key;
  // Reading back uses a separate KEY_READ handle, because the writing handle was already closed at
  // the end of the inner scope.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSetup, 0, KEY_READ, key.out()), ERROR_SUCCESS);
  for (const Value& value : values) {
    SCOPED_TRACE(value.name);
    const posix::RegistryValue* stored = setup->FindValue(value.name);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, value.type);
    EXPECT_EQ(stored->data, value.data);

    DWORD type = 0;
    // The 64-byte buffer is filled with 0xCC so bytes the call did not write are easy to tell
    // apart; every value in the table is shorter than 64 bytes.
    std::vector<BYTE> data(64, 0xCC);
    DWORD size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExA(key.get(), value.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, value.type);
    // On success size becomes the stored length, for example 5 for "COM3" with its terminator, so
    // resizing keeps exactly the returned bytes; REG_NONE gives 0 and an empty vector.
    data.resize(size);
    EXPECT_EQ(data, value.data);
  }
}

// Checks the Windows size rules and error codes of the registry calls on one key that holds
// "COM12".
TEST(UserRegistry, SizesAndErrorCodesAreWindows) {
  ScopedConfigHome home;
  ScopedKey key;
  ASSERT_EQ(CreateUserKey(kSetup, key), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), "Porta", "COM12"), ERROR_SUCCESS);

  // The size alone, then a buffer too small: 234 and the size needed, nothing written past it.
  DWORD size = 0;
  // With no data buffer the call only reports the size: "COM12" is 5 characters plus the
  // terminator, so 6.
  EXPECT_EQ(RegQueryValueExA(key.get(), "Porta", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  char small[8] = "xxxxxxx";
  size = 3;
  EXPECT_EQ(RegQueryValueExA(key.get(), "Porta", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(small, "xxxxxxx");
  // With size exactly 6 the string and its terminator fit, and the 8-byte buffer now reads
  // "COM12".
  size = 6;
  EXPECT_EQ(RegQueryValueExA(key.get(), "Porta", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(small, "COM12");

  // QueryText turns a failure into "error" and the code; 2 is ERROR_FILE_NOT_FOUND, here for a
  // value that was never set.
  EXPECT_EQ(QueryText(key.get(), "Missing"), "error 2");
  ScopedKey missing;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nowhere", 0, KEY_READ, missing.out()),
            ERROR_FILE_NOT_FOUND);
  // A failed open must leave the out handle null.
  EXPECT_EQ(missing.get(), nullptr);

  // Bad handles and bad parameters.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234))), ERROR_INVALID_HANDLE);
  // 6 is ERROR_INVALID_HANDLE: a made-up handle value is refused by queries as well as by
  // RegCloseKey.
  EXPECT_EQ(QueryText(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), "Porta"), "error 6");
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSetup, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // A doubled backslash makes an empty path component, which is refused as a bad parameter instead
  // of being reported as not found.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\Ostrel", 0, KEY_READ, missing.out()),
            ERROR_INVALID_PARAMETER);
  // A single component of 256 characters is over the 255-character limit for key names; the
  // enumeration test shows that a 200-character name is accepted.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, KEY_READ, missing.out()),
            ERROR_INVALID_PARAMETER);
  // A data buffer without a size pointer is a parameter error.
  EXPECT_EQ(RegQueryValueExA(key.get(), "Porta", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
            ERROR_INVALID_PARAMETER);
  // A value name holding a newline is refused.
  EXPECT_EQ(RegSetValueExA(key.get(), "Line\nbreak", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
            ERROR_INVALID_PARAMETER);
  // A null data pointer with a non-zero size gives ERROR_NOACCESS, not ERROR_INVALID_PARAMETER.
  EXPECT_EQ(RegSetValueExA(key.get(), "NoData", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS);

  // A key opened for reading refuses writes.
  ScopedKey readOnly;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSetup, 0, KEY_READ, readOnly.out()), ERROR_SUCCESS);
  // The write is refused with ERROR_ACCESS_DENIED, and the stored value stays "COM12", as the next
  // query shows.
  EXPECT_EQ(SetText(readOnly.get(), "Porta", "COM1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryText(readOnly.get(), "Porta"), "COM12");

  // Closing twice: the second close finds no key.
  HKEY once = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSetup, 0, KEY_READ, &once), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(once), ERROR_SUCCESS);
  // After the first close the handle is no longer known, so a second close gets
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(once), ERROR_INVALID_HANDLE);
  // Closing the predefined HKEY_CURRENT_USER handle is accepted.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// Spellings of a key path and a value name that differ only in case reach the same key and value,
// and the file keeps the spelling they were first created with.
TEST(UserRegistry, NamesCompareWithoutCase) {
  ScopedConfigHome home;
  {
    ScopedKey key;
    ASSERT_EQ(CreateUserKey("Software\\Ostrel\\Varnel\\Setup", key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key.get(), "Porta", "COM3"), ERROR_SUCCESS);
  }
  ScopedKey key;
  DWORD disposition = 0;
  // Every component is spelled in a different case from the first creation, yet the disposition
  // reports that an existing key was opened.
  ASSERT_EQ(CreateUserKey("SOFTWARE\\ostrel\\VARNEL\\setup", key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(QueryText(key.get(), "PORTA"), "COM3");
  // Writing "porta" overwrites "Porta" and adds no second value.
  ASSERT_EQ(SetText(key.get(), "porta", "COM4"), ERROR_SUCCESS);

  // One key and one value, keeping the case they were created with.
  const std::string text = ReadFileText(UserRegistryFile());
  // The key header must be followed at once by a single value line, in the first spelling of both
  // the key and the value.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Ostrel\\Varnel\\Setup]\n\"Porta\"=\"COM4\"\n"),
            std::string::npos)
      << text;
  // None of the upper-case spellings used later may reach the file.
  EXPECT_EQ(text.find("SOFTWARE"), std::string::npos) << text;
}

// A key created and closed with no values is still written to the file, and creating it a second
// time neither rewrites the file nor changes its text.
TEST(UserRegistry, CreatingAKeyForAReadKeepsItEvenWhenEmpty) {
  ScopedConfigHome home;
  {
    ScopedKey key;
    DWORD disposition = 0;
    ASSERT_EQ(CreateUserKey(kSetup, key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The new key has no values, so the query gets error 2 (not found).
    EXPECT_EQ(QueryText(key.get(), "Bit"), "error 2");
  }
  const std::string text = ReadFileText(UserRegistryFile());
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Ostrel\\Varnel\\Setup]"), std::string::npos) << text;

  // Opening it again changes nothing on disk.
  const auto written = std::filesystem::last_write_time(UserRegistryFile());
  ScopedKey again;
  DWORD disposition = 0;
  ASSERT_EQ(CreateUserKey(kSetup, again, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(std::filesystem::last_write_time(UserRegistryFile()), written);
  EXPECT_EQ(ReadFileText(UserRegistryFile()), text);

  ScopedKey opened;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ostrel", 0, KEY_READ, opened.out()), ERROR_SUCCESS);
  ScopedKey child;
  // Opening a path relative to an opened key works, and a trailing backslash on that path is
  // accepted.
  EXPECT_EQ(RegOpenKeyExA(opened.get(), "Varnel\\Setup\\", 0, KEY_READ, child.out()), ERROR_SUCCESS);
}

// Subkeys must come back sorted by name without regard to case, and values in the order they were
// set, both following Windows size rules.
TEST(UserRegistry, EnumerationGivesSortedKeysAndValuesInOrder) {
  ScopedConfigHome home;
  ScopedKey parent;
  ASSERT_EQ(CreateUserKey("Software\\Enum", parent), ERROR_SUCCESS);
  const std::string longName(200, 'z');
  // The names are created out of order and in mixed case, so a sorted result cannot come from
  // insertion order; without regard to case it is Alpha, beta, GAMMA and then the run of 200 'z'.
  for (const std::string& name :
       {std::string("beta"), std::string("Alpha"), longName, std::string("GAMMA")}) {
    ScopedKey child;
    ASSERT_EQ(
        RegCreateKeyExA(parent.get(), name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, child.out(), nullptr),
        ERROR_SUCCESS);
  }
  ASSERT_EQ(SetText(parent.get(), "second", "2"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(parent.get(), "first", "1"), ERROR_SUCCESS);

  std::vector<std::string> keys;
  // Index counts up from 0 until ERROR_NO_MORE_ITEMS; length is reset to 256 on each pass because
  // a successful call overwrites it with the name's length, not counting the terminator.
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof name;
    const LSTATUS status =
        RegEnumKeyExA(parent.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(length, std::strlen(name));
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "GAMMA", longName}));

  // A name buffer one short of the terminator: 234 and the name's length.
  char name[200];
  DWORD length = sizeof name;
  // Index 3 is the 200-character name; 200 bytes leave no room for its terminator.
  EXPECT_EQ(RegEnumKeyExA(parent.get(), 3, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 200u);

  char valueName[16];
  DWORD valueNameLength = sizeof valueName;
  BYTE data[16];
  DWORD dataSize = sizeof data;
  DWORD type = 0;
  // Index 0 is "second" because values keep the order they were set; its data, "2" plus the
  // terminator, is 2 bytes.
  ASSERT_EQ(RegEnumValueA(parent.get(), 0, valueName, &valueNameLength, nullptr, &type, data, &dataSize),
            ERROR_SUCCESS);
  EXPECT_STREQ(valueName, "second");
  EXPECT_EQ(valueNameLength, 6u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(dataSize, 2u);
  // A 3-byte name buffer cannot hold "first", so the call fails and reports 5, the name's length
  // without the terminator.
  valueNameLength = 3;
  dataSize = sizeof data;
  EXPECT_EQ(RegEnumValueA(parent.get(), 1, valueName, &valueNameLength, nullptr, nullptr, data, &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(valueNameLength, 5u);
  valueNameLength = sizeof valueName;
  // A 1-byte data buffer cannot hold "1" and its terminator, so the call fails and reports the 2
  // bytes needed.
  dataSize = 1;
  EXPECT_EQ(RegEnumValueA(parent.get(), 1, valueName, &valueNameLength, nullptr, nullptr, data, &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 2u);
  valueNameLength = sizeof valueName;
  // Only two values exist, so index 2 ends the enumeration; null type, data and size pointers are
  // accepted here.
  EXPECT_EQ(RegEnumValueA(parent.get(), 2, valueName, &valueNameLength, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Enumerating needs the rights for it.
  ScopedKey valuesOnly;
  // KEY_QUERY_VALUE does not include the right to enumerate subkeys, so RegEnumKeyExA is refused
  // even though the key exists.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Enum", 0, KEY_QUERY_VALUE, valuesOnly.out()),
            ERROR_SUCCESS);
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(valuesOnly.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
}

// Opening a key raises the open-key count by one, and ScopedKey's scope end brings it back down;
// the count is compared with its earlier value, not with zero, since other keys may already be
// open.
TEST(UserRegistry, EveryOpenedKeyIsCountedUntilClosed) {
  ScopedConfigHome home;
  const std::size_t before = posix::OpenRegistryKeyCount();
  {
    ScopedKey key;
    ASSERT_EQ(CreateUserKey(kSetup, key), ERROR_SUCCESS);
    EXPECT_EQ(posix::OpenRegistryKeyCount(), before + 1);
  }
  EXPECT_EQ(posix::OpenRegistryKeyCount(), before);
}

}  // namespace
}  // namespace varnel::test
