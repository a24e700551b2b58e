// The application object: starts the framework, points the profile at
// HKEY_CURRENT_USER\Software\Ostrel\<application name>, and runs the main
// dialog modally. The application name is the executable's base name, so the
// executable is called Varnel.
#pragma once

#include "framework/ui/win_app.h"

class CVarnelApp : public CWinApp {
 public:
  CVarnelApp();

  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};
