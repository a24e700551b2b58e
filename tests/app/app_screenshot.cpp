// Shows Varnel connected to the simulated transceiver, with a few replies in
// the output box, and writes what the screen shows of it to a PNG file
// (docs/varnel-running.png). Start the simulator first, then:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb varnel_app_screenshot COM2 out.png
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/main_dialog.h"
#include "app/port_lists.h"
#include "ui/ui_automation.h"

namespace ui = varnel::posix::ui;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COM<n> out.png\n", argv[0]);
    return 2;
  }
  const std::string portName = argv[1];
  const std::string output = argv[2];
  bool saved = false;

  CVarnelApp app;
  app.SetRegistryKey("Ostrel");
  ui::SetModalDialogHandler([&](HWND dialog) {
    ui::ProcessPendingEvents();
    ui::ChooseComboItem(GetDlgItem(dialog, IDC_PORT_LIST), PortNumberFromName(portName.c_str()) - 1);
    SendMessageA(GetDlgItem(dialog, IDC_CONNECT), BM_CLICK, 0, 0);
    const char* header[4] = {"FE", "FE", "94", "E0"};
    const int headerIds[4] = {IDC_BYTE0, IDC_BYTE1, IDC_BYTE2, IDC_BYTE3};
    for (int i = 0; i < 4; ++i) SetDlgItemTextA(dialog, headerIds[i], header[i]);
    for (const char* command : {"03", "04", "1900", "050060071400", "03"}) {
      SetDlgItemTextA(dialog, IDC_COMMAND, command);
      SendMessageA(GetDlgItem(dialog, IDC_SEND), BM_CLICK, 0, 0);
      // Let each reply arrive and be shown before the next command, as a person would.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until) ui::ProcessPendingEvents();
    }
    saved = ui::SaveScreenImage(dialog, output);
    SendMessageA(GetDlgItem(dialog, IDC_DISCONNECT), BM_CLICK, 0, 0);
    EndDialog(dialog, IDCANCEL);
  });
  app.m_pMainWnd = nullptr;
  CVarnelDlg dialog;
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  return saved ? 0 : 1;
}
