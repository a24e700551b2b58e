/*
 * Checks the application's profile storage in the registry. After SetRegistryKey, each section is
 * a key under HKEY_CURRENT_USER named from the registry key, the application name and the section.
 * Tests read and write through the application and then inspect the keys directly with the
 * registry calls. Each test begins with no section key present, so reads must give the defaults
 * they are passed.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/ui/win_app.h"
#include "test_support.h"

namespace {

class TestApp : public CWinApp {};

// The profile section's key path for this test program.
std::string SectionPath(const CWinApp& app, const char* section) {
  // For section "Setup" of this program this gives
  // "Software\\Ostrel\\framework_profile_test\\Setup".
  return std::string("Software\\Ostrel\\") + app.m_pszAppName + "\\" + section;
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  // Any failure to open for reading counts as no key.
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

void SetRawValue(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // Creates the key and any missing parents; on failure the ASSERT returns from this helper.
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  ::RegCloseKey(key);
}

class ProfileTest : public ::testing::Test {
 protected:
  ProfileTest() { app.SetRegistryKey("Ostrel"); }
  varnel::test::ScopedConfigHome configHome;
  TestApp app;
};

TEST_F(ProfileTest, TheApplicationNameIsTheExecutableBaseName) {
  // The name is the executable's base name, which is also why it appears in every section path.
  EXPECT_STREQ(app.m_pszAppName, "framework_profile_test");
  EXPECT_STREQ(app.m_pszRegistryKey, "Ostrel");
  EXPECT_EQ(AfxGetApp(), &app);
}

TEST_F(ProfileTest, ReadsGiveDefaultsAndCreateTheSectionKey) {
  const std::string path = SectionPath(app, "Setup");
  EXPECT_FALSE(KeyExists(path));
  // A read for an absent value returns the default yet still creates the section key.
  EXPECT_EQ(static_cast<int>(app.GetProfileIntA("Setup", "Bit", 8)), 8);
  EXPECT_TRUE(KeyExists(path));
  EXPECT_STREQ(app.GetProfileStringA("Setup", "Parita", "N"), "N");
  // Without a default, a missing string reads as empty.
  EXPECT_STREQ(app.GetProfileStringA("Setup", "Porta"), "");
  EXPECT_TRUE(KeyExists(SectionPath(app, "Other")) == false);
  // The same happens for a second section: its key appears only once it is read.
  EXPECT_STREQ(app.GetProfileStringA("Other", "Baud", "19200"), "19200");
  EXPECT_TRUE(KeyExists(SectionPath(app, "Other")));
}

TEST_F(ProfileTest, WritesRoundTrip) {
  struct IntCase {
    const char* entry;
    int value;
  };
  // Covers -1 and both ends of the 32-bit range; the default 12345 is none of these, so a failed
  // read would show.
  for (const IntCase& item : {IntCase{"Bit", 7}, IntCase{"RTS", -1}, IntCase{"PortaModo", 0x7FFFFFFF},
                              IntCase{"Stop", -2147483647 - 1}}) {
    EXPECT_TRUE(app.WriteProfileInt("Setup", item.entry, item.value));
    EXPECT_EQ(static_cast<int>(app.GetProfileIntA("Setup", item.entry, 12345)), item.value) << item.entry;
  }
  for (const char* text : {"COM12", "", "FF", "a longer text with spaces"}) {
    // An empty string is stored and read back as empty, not replaced by the default "03".
    EXPECT_TRUE(app.WriteProfileString("Setup", "Comando", text));
    EXPECT_STREQ(app.GetProfileStringA("Setup", "Comando", "03"), text);
  }
  // Stored as Windows stores them: a 32-bit REG_DWORD and a REG_SZ with its terminator.
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, SectionPath(app, "Setup").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(::RegQueryValueExA(key, "RTS", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // Integers are stored as 4-byte REG_DWORD values, whatever their sign.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(::RegQueryValueExA(key, "Comando", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The 25-character text is stored with its terminator, 26 bytes.
  EXPECT_EQ(size, sizeof "a longer text with spaces");
  ::RegCloseKey(key);
}

TEST_F(ProfileTest, ValuesOfAnotherTypeGiveTheDefault) {
  const std::string path = SectionPath(app, "Setup");
  // A string "8" with its terminator, 2 bytes, is not an integer value, so the default 5 is
  // returned.
  SetRawValue(path, "Bit", REG_SZ, "8", 2);
  EXPECT_EQ(static_cast<int>(app.GetProfileIntA("Setup", "Bit", 5)), 5);
  const DWORD number = 9600;
  SetRawValue(path, "Baud", REG_DWORD, &number, sizeof number);
  EXPECT_STREQ(app.GetProfileStringA("Setup", "Baud", "19200"), "19200");
  const BYTE shortNumber[2] = {1, 0};
  // A 2-byte binary value is neither the type nor the size of a DWORD, and it also gives the
  // default.
  SetRawValue(path, "Stop", REG_BINARY, shortNumber, sizeof shortNumber);
  EXPECT_EQ(static_cast<int>(app.GetProfileIntA("Setup", "Stop", 1)), 1);
}

TEST_F(ProfileTest, TextStoredWithoutTerminatorIsReadBounded) {
  // Only 4 bytes are stored with no terminator; the read stops there and yields "COM7".
  SetRawValue(SectionPath(app, "Setup"), "Porta", REG_SZ, "COM7xxxx", 4);
  EXPECT_STREQ(app.GetProfileStringA("Setup", "Porta", "COM1"), "COM7");
}

// Without SetRegistryKey, reads still give their defaults but writes fail, and no key is created
// under the profile root.
TEST(ProfileWithoutKeyTest, ReadsGiveDefaultsAndWritesFail) {
  varnel::test::ScopedConfigHome configHome;
  TestApp app;
  EXPECT_EQ(static_cast<int>(app.GetProfileIntA("Setup", "Bit", 8)), 8);
  EXPECT_STREQ(app.GetProfileStringA("Setup", "Parita", "N"), "N");
  EXPECT_FALSE(app.WriteProfileInt("Setup", "Bit", 7));
  EXPECT_FALSE(app.WriteProfileString("Setup", "Parita", "E"));
  EXPECT_FALSE(KeyExists(std::string("Software\\Ostrel\\") + app.m_pszAppName));
}

}  // namespace
