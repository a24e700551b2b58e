// The application object: one per process, constructed statically. The
// program's entry (AfxWinMain) calls its InitInstance; the program ends when
// that returns. It holds the application name (the executable's base name
// without extension) and the profile, which lives in the registry at
// HKEY_CURRENT_USER\Software\<registry key>\<application name>\<section>.
#pragma once

#include "framework/core/cmd_target.h"
#include "framework/core/string.h"
#include "framework/core/wnd.h"
#include "framework/ui/message_box.h"
#include "platform/win32.h"

// The framework's help command (F1).
constexpr UINT ID_HELP = 0xE146;

// Restart-manager support flags (m_dwRestartManagerSupportFlags).
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Per-instance start-up; the base has nothing to do.
  virtual BOOL InitInstance();

  // Moves the profile into the registry under Software\<key>.
  void SetRegistryKey(LPCSTR key);

  // Profile reads open the section's key, creating it when missing. An integer
  // read gives the default when the value is absent or not a REG_DWORD; a text
  // read when it is absent or not a REG_SZ. Without a registry key every read
  // gives the default and every write fails.
  UINT GetProfileIntA(LPCSTR section, LPCSTR entry, int defaultValue);
  CString GetProfileStringA(LPCSTR section, LPCSTR entry, LPCSTR defaultValue = nullptr);
  BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);
  BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);

  // The help command's handler. The program has no help file, so it leaves
  // everything as it is.
  afx_msg void OnHelp();

  LPCSTR m_pszAppName = nullptr;
  LPCSTR m_pszRegistryKey = nullptr;
  CWnd* m_pMainWnd = nullptr;
  // Kept for the program to state what it supports; nothing registers with a
  // restart manager.
  DWORD m_dwRestartManagerSupportFlags = 0;
  HINSTANCE m_hInstance = nullptr;

 private:
  // The section's key, opened with read and write access and created when
  // missing; null without a registry key or when it cannot be opened.
  HKEY OpenSectionKey(LPCSTR section) const;

  CString m_appName;
  CString m_registryKey;
};

// The application object, or null before it is constructed.
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// The program's start: runs the application object's InitInstance and gives
// the process's exit code. main() calls it (framework/ui/entry/main.cpp).
int AfxWinMain();

class CShellManager {};

// Visual managers choose how the framework's controls are drawn; on this
// platform the system draws them, so they carry no state.
class CMFCVisualManager;

struct CRuntimeClass {
  CMFCVisualManager* (*m_pfnCreateObject)();
};

#define RUNTIME_CLASS(className) (&className::runtimeClass)

class CMFCVisualManager {
 public:
  virtual ~CMFCVisualManager() = default;
  static const CRuntimeClass runtimeClass;
  // Replaces the default manager with a new object of the given class.
  static void SetDefaultManager(const CRuntimeClass* managerClass);
  static CMFCVisualManager* GetInstance();
};

class CMFCVisualManagerWindows : public CMFCVisualManager {
 public:
  static const CRuntimeClass runtimeClass;
};
