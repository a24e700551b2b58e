/*
 * Implements the application object, its registry profile and the framework's global entry points.
 * The constructor stores itself in one global pointer that AfxGetApp, AfxGetInstanceHandle,
 * AfxWinMain and AfxMessageBox read. Before it is constructed, AfxWinMain returns -1 and the
 * message box has neither the application's caption nor an owner. Each profile call opens its
 * section key afresh through OpenSectionKey, and ScopedKey closes it when the call returns. The
 * visual manager is one process-wide object, created lazily and replaced by SetDefaultManager.
 */
#include "framework/ui/win_app.h"

#include <memory>
#include <string>

namespace {

CWinApp* g_application = nullptr;

// The executable's file name without folder and extension ("Varnel" for
// C:\Programmi\Varnel.exe).
CString ExecutableBaseName() {
  // GetModuleFileNameA returns the buffer's full size when it truncates, so only a shorter length
  // is complete; a 300-character path gives 260 first, then the buffer grows to 520 and the call
  // returns 300.
  std::string path(260, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return CString();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try again with more room
  }
  const std::size_t nameStart = path.find_last_of("\\/") + 1;  // npos + 1 == 0
  std::size_t nameEnd = path.rfind('.');
  // A dot that lies only in a folder name (C:\a.b\Varnel) comes before nameStart, so the name then
  // runs to the end.
  if (nameEnd == std::string::npos || nameEnd < nameStart) nameEnd = path.size();
  return CString(path.data() + nameStart, static_cast<int>(nameEnd - nameStart));
}

// Closes a registry key when it goes out of scope.
struct KeyCloser {
  void operator()(HKEY__* key) const { ::RegCloseKey(key); }
};
using ScopedKey = std::unique_ptr<HKEY__, KeyCloser>;

}  // namespace

CWinApp::CWinApp() {
  g_application = this;
  m_appName = ExecutableBaseName();
  m_pszAppName = m_appName;
  m_hInstance = ::GetModuleHandleA(nullptr);
}

CWinApp::~CWinApp() {
  // When a later CWinApp has taken over the pointer, destroying an earlier one leaves that pointer
  // in place.
  if (g_application == this) g_application = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

void CWinApp::SetRegistryKey(LPCSTR key) {
  m_registryKey = key;
  m_pszRegistryKey = m_registryKey;
}

HKEY CWinApp::OpenSectionKey(LPCSTR section) const {
  if (m_registryKey.IsEmpty()) return nullptr;
  // With registry key "Lab", name "Varnel" and section "Settings", this gives
  // Software\Lab\Varnel\Settings under HKEY_CURRENT_USER.
  const CString path = CString("Software\\") + m_registryKey + "\\" + m_appName + "\\" + section;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, &key, &disposition) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

UINT CWinApp::GetProfileIntA(LPCSTR section, LPCSTR entry, int defaultValue) {
  const ScopedKey key(OpenSectionKey(section));
  if (!key) return static_cast<UINT>(defaultValue);
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegQueryValueExA(key.get(), entry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return static_cast<UINT>(defaultValue);
  }
  // The stored bits come back unchanged, so a written -1 reads as 4294967295.
  return value;
}

CString CWinApp::GetProfileStringA(LPCSTR section, LPCSTR entry, LPCSTR defaultValue) {
  const ScopedKey key(OpenSectionKey(section));
  if (!key) return CString(defaultValue);
  DWORD type = REG_NONE;
  DWORD size = 0;
  LSTATUS status = ::RegQueryValueExA(key.get(), entry, nullptr, &type, nullptr, &size);
  std::string data;
  // The first query only asks for the size. The loop reads into a buffer of that size, and it
  // reads again with the new size when the value has grown in between (ERROR_MORE_DATA). Any other
  // status or type ends with the default.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (type != REG_SZ) break;
    data.resize(size);
    status =
        ::RegQueryValueExA(key.get(), entry, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      // A text stored without its terminator comes back without one.
      data.resize(size);
      // c_str() ends the text at its first zero byte, so a stored terminator is not part of the
      // result.
      return CString(data.c_str());
    }
  }
  return CString(defaultValue);
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) {
  const ScopedKey key(OpenSectionKey(section));
  if (!key) return FALSE;
  const DWORD data = static_cast<DWORD>(value);
  return ::RegSetValueExA(key.get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data) == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) {
  const ScopedKey key(OpenSectionKey(section));
  if (!key) return FALSE;
  const CString text(value);
  return ::RegSetValueExA(key.get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                          static_cast<DWORD>(text.GetLength() + 1)) == ERROR_SUCCESS;
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return g_application; }

HINSTANCE AfxGetInstanceHandle() { return g_application != nullptr ? g_application->m_hInstance : nullptr; }

int AfxWinMain() {
  if (g_application == nullptr) return -1;
  // The framework runs no message loop of its own: modal dialogs run theirs,
  // and the program ends when start-up returns, whatever it returns.
  g_application->InitInstance();
  return 0;
}

int AfxMessageBox(LPCSTR text, UINT type) {
  HWND owner = nullptr;
  LPCSTR caption = nullptr;
  if (g_application != nullptr) {
    caption = g_application->m_pszAppName;
    if (g_application->m_pMainWnd != nullptr) owner = g_application->m_pMainWnd->GetSafeHwnd();
  }
  return ::MessageBoxA(owner, text, caption, type);
}

const CRuntimeClass CMFCVisualManager::runtimeClass{
    []() -> CMFCVisualManager* { return new CMFCVisualManager; }};
const CRuntimeClass CMFCVisualManagerWindows::runtimeClass{
    []() -> CMFCVisualManager* { return new CMFCVisualManagerWindows; }};

namespace {
std::unique_ptr<CMFCVisualManager> g_visualManager;
}

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* managerClass) {
  // The previous manager is deleted, so a pointer returned earlier by GetInstance no longer refers
  // to a live object.
  g_visualManager.reset(managerClass->m_pfnCreateObject());
}

CMFCVisualManager* CMFCVisualManager::GetInstance() {
  // With no manager set yet, the first call creates a plain CMFCVisualManager.
  if (!g_visualManager) SetDefaultManager(RUNTIME_CLASS(CMFCVisualManager));
  return g_visualManager.get();
}
