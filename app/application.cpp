#include "app/application.h"

#include <memory>

#include "app/main_dialog.h"
#include "app/program_parts.h"

BEGIN_MESSAGE_MAP(CVarnelApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CVarnelApp::CVarnelApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

BOOL CVarnelApp::InitInstance() {
  CWinApp::InitInstance();

  auto shellManager = std::make_unique<CShellManager>();
  CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
  SetRegistryKey("Ostrel");

  ProgramParts parts;
  auto dialog = std::make_unique<CVarnelDlg>(parts.session, parts.finder);
  m_pMainWnd = dialog.get();
  dialog->DoModal();

  // However the dialog ended ("Chiudi", Esc, Enter, the close box, the end of
  // the session), a port still open is closed before the program ends: the
  // worker stops, the line gets its settings back, a network server sees the
  // connection closed rather than reset.
  parts.session.Close();
  shellManager.reset();
  m_pMainWnd = nullptr;
  dialog.reset();

  // No message loop of the framework's own: the program ends.
  return FALSE;
}
