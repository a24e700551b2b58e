/*
 * Checks the application object: AfxWinMain runs InitInstance once and ends, commands route
 * through the application's message table, AfxWinMain returns -1 when no application object
 * exists, and the visual manager can be swapped.
 */
#include <gtest/gtest.h>

#include "framework/ui/win_app.h"

namespace {

class StartUpApp : public CWinApp {
 public:
  StartUpApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }
  // Returning FALSE ends the start-up at once; the test expects AfxWinMain to return 0 after that
  // single call.
  BOOL InitInstance() override {
    CWinApp::InitInstance();
    ++startUps;
    return FALSE;
  }
  afx_msg void OnRefresh() { ++refreshes; }
  int startUps = 0;
  int refreshes = 0;
  DECLARE_MESSAGE_MAP()
};

constexpr UINT ID_REFRESH = 0x8001;

BEGIN_MESSAGE_MAP(StartUpApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
ON_COMMAND(ID_REFRESH, &StartUpApp::OnRefresh)
END_MESSAGE_MAP()

TEST(ApplicationTest, TheEntryRunsTheStartUpOnceAndEnds) {
  StartUpApp app;
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_EQ(AfxWinMain(), 0);
  EXPECT_EQ(app.startUps, 1);
}

TEST(ApplicationTest, CommandsReachTheApplicationTable) {
  StartUpApp app;
  EXPECT_TRUE(app.OnCmdMsg(ID_REFRESH, 0));
  EXPECT_EQ(app.refreshes, 1);
  EXPECT_TRUE(app.OnCmdMsg(ID_HELP, 0));      // the help handler: nothing happens
  // A nonzero second argument is a notification code, and the table's command entries do not match
  // it.
  EXPECT_FALSE(app.OnCmdMsg(ID_REFRESH, 1));  // a notification code, not a command
  EXPECT_FALSE(app.OnCmdMsg(0x8002, 0));
  EXPECT_EQ(app.refreshes, 1);
}

TEST(ApplicationTest, NoApplicationObjectMeansNoStartUp) {
  // The applications from the earlier tests have been destroyed, so none is registered here.
  EXPECT_EQ(AfxGetApp(), nullptr);
  EXPECT_EQ(AfxWinMain(), -1);
}

TEST(ApplicationTest, TheVisualManagerCanBeChosen) {
  EXPECT_NE(CMFCVisualManager::GetInstance(), nullptr);
  CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
  EXPECT_NE(dynamic_cast<CMFCVisualManagerWindows*>(CMFCVisualManager::GetInstance()), nullptr);
}

}  // namespace
