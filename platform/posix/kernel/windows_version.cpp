// GetVersionExA. Linux presents itself as Windows NT 10.0, so code that walks
// the device tree on NT does so here.
#include <cstring>
#include <mutex>

#include "api/win32_kernel.h"
#include "kernel/thread_suspension.h"
#include "kernel/version_override.h"

namespace varnel::posix {
namespace {

struct ReportedVersion {
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
};

std::mutex g_versionMutex;  // taken through KernelLock
ReportedVersion g_version;

}  // namespace

void OverrideWindowsVersion(DWORD platformId, DWORD major, DWORD minor) {
  KernelLock lock(g_versionMutex);
  g_version = ReportedVersion{platformId, major, minor, 0};
}

void ClearWindowsVersionOverride() {
  KernelLock lock(g_versionMutex);
  g_version = ReportedVersion{};
}

}  // namespace varnel::posix

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  const varnel::posix::ScopedSuspendDeferral wholeCall;  // never blocks: a kernel call on Windows
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  varnel::posix::ReportedVersion version;
  {
    varnel::posix::KernelLock lock(varnel::posix::g_versionMutex);
    version = varnel::posix::g_version;
  }
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = version.platformId;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}
