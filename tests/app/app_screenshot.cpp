// Shows Varnel connected to the simulated transceiver, with a few replies in
// the output box, and writes what the screen shows of it to a PNG file
// (docs/varnel-running.png). With --monitor, the monitor window is open
// beside it and the picture holds both (docs/varnel-monitor.png); a refused
// command and one to an address nobody answers are among the commands. Start
// the simulator first, then (for the monitor: a 1920x1080 screen, --monitor):
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb varnel_app_screenshot COM2 out.png
// For a radio on the network (docs/varnel-network-radio.png), --password-file
// FILE types the password from FILE into the prompt "Connetti" shows, after
// taking a picture of the prompt over the window (out-password.png).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "app/application.h"
#include "app/main_dialog.h"
#include "app/port_lists.h"
#include "app/program_parts.h"
#include "ui/ui_automation.h"

namespace ui = varnel::posix::ui;

namespace {

struct Step {
  const char* radio;  // header byte 2
  const char* command;
  bool withMonitorOnly;
};

constexpr Step STEPS[] = {
    {"94", "03", false},           {"94", "04", false}, {"94", "1900", false}, {"94", "0599", true},
    {"94", "050060071400", false}, {"42", "03", true},  {"94", "03", false},
};

// The main dialog, with its monitor in view.
class ShownVarnelDlg : private ProgramParts, public CVarnelDlg {
 public:
  ShownVarnelDlg() : CVarnelDlg(session, finder) {}
  HWND Monitor() const { return m_monitor.GetSafeHwnd(); }
};

// Lets the replies arrive and be shown, as a person would wait.
void Pause(std::chrono::milliseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) ui::ProcessPendingEvents();
}

}  // namespace

int main(int argc, char** argv) {
  bool withMonitor = false;
  std::string passwordFile;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--monitor")
      withMonitor = true;
    else if (std::string_view(argv[i]) == "--password-file" && i + 1 < argc)
      passwordFile = argv[++i];
    else
      argc = 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s COM<n> out.png [--monitor] [--password-file FILE]\n", argv[0]);
    return 2;
  }
  const std::string portName = argv[1];
  const std::string output = argv[2];
  bool saved = false;

  HWND shownWindow = nullptr;
  if (!passwordFile.empty()) {
    ui::SetCredentialPromptShownHandler([&] {
      std::string password;
      std::getline(std::ifstream(passwordFile), password);
      const std::string promptPicture = output.substr(0, output.rfind('.')) + "-password.png";
      ui::TypeCredentialPassword(password);
      if (!ui::SaveScreenImage(shownWindow, promptPicture))
        std::fprintf(stderr, "no picture of the prompt\n");
      ui::ClickCredentialPromptButton("OK");
    });
  }

  CVarnelApp app;
  app.SetRegistryKey("Ostrel");
  ShownVarnelDlg dialog;
  ui::SetModalDialogHandler([&](HWND window) {
    ui::ProcessPendingEvents();
    shownWindow = window;
    if (withMonitor) SendMessageA(GetDlgItem(window, IDC_MONITOR), BM_CLICK, 0, 0);
    ui::ChooseComboItem(GetDlgItem(window, IDC_PORT_LIST), PortNumberFromName(portName.c_str()) - 1);
    SendMessageA(GetDlgItem(window, IDC_CONNECT), BM_CLICK, 0, 0);
    const int headerIds[4] = {IDC_BYTE0, IDC_BYTE1, IDC_BYTE2, IDC_BYTE3};
    for (const Step& step : STEPS) {
      if (step.withMonitorOnly && !withMonitor) continue;
      const char* header[4] = {"FE", "FE", step.radio, "E0"};
      for (int i = 0; i < 4; ++i) SetDlgItemTextA(window, headerIds[i], header[i]);
      SetDlgItemTextA(window, IDC_COMMAND, step.command);
      SendMessageA(GetDlgItem(window, IDC_SEND), BM_CLICK, 0, 0);
      // A radio that does not answer is reported after a second.
      Pause(std::chrono::milliseconds(step.radio == std::string_view("94") ? 300 : 1300));
    }
    saved = withMonitor ? ui::SaveScreenImage({window, dialog.Monitor()}, output)
                        : ui::SaveScreenImage(window, output);
    SendMessageA(GetDlgItem(window, IDC_DISCONNECT), BM_CLICK, 0, 0);
    EndDialog(window, IDCANCEL);
  });
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  return saved ? 0 : 1;
}
