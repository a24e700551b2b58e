#include "app/application.h"

#include <memory>

#include "app/main_dialog.h"

BEGIN_MESSAGE_MAP(CVarnelApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CVarnelApp::CVarnelApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

BOOL CVarnelApp::InitInstance() {
  CWinApp::InitInstance();

  auto shellManager = std::make_unique<CShellManager>();
  CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
  SetRegistryKey("Ostrel");

  auto dialog = std::make_unique<CVarnelDlg>();
  m_pMainWnd = dialog.get();
  dialog->DoModal();

  // The shell manager goes first, then the window. A port still open here
  // (the dialog ended through "Chiudi", Esc or Enter) is left to the end of the
  // process, which follows at once and releases the device.
  shellManager.reset();
  m_pMainWnd = nullptr;
  dialog.reset();

  // No message loop of the framework's own: the program ends.
  return FALSE;
}
