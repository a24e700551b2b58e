/*
 * Checks GetVersionExA. By default it reports NT 10.0 with an empty service-pack string.
 * posix::OverrideWindowsVersion changes the reported platform and version until
 * ClearWindowsVersionOverride restores the default. A structure whose size field is wrong is
 * refused.
 */
#include "kernel/version_override.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"

namespace varnel::test {
namespace {

OSVERSIONINFOA Query() {
  OSVERSIONINFOA info;
  // Fills the structure with a nonzero byte, so any field the call leaves unwritten cannot pass a
  // check by being zero.
  std::memset(&info, 0xAB, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  EXPECT_TRUE(GetVersionExA(&info));
  return info;
}

TEST(Version, ReportsWindowsNt10ByDefault) {
  // Pins the structure's size so the size-field checks here match the layout the call expects.
  static_assert(sizeof(OSVERSIONINFOA) == 148);
  const OSVERSIONINFOA info = Query();
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.szCSDVersion[0], '\0');
}

TEST(Version, OverrideAndItsClearing) {
  posix::OverrideWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10);
  OSVERSIONINFOA info = Query();
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 10u);
  posix::ClearWindowsVersionOverride();
  info = Query();
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 10u);
}

TEST(Version, WrongSizeIsRefused) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = 100;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A refused call leaves the zero-initialized fields untouched.
  EXPECT_EQ(info.dwMajorVersion, 0u);
}

}  // namespace
}  // namespace varnel::test
