// Shows dialog template 102 with its list items on the real window system
// and writes what the screen shows of it to a PNG file (docs/template-102.png):
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb ui_template_screenshot out.png
// With --drop-ports, fifty ports are listed and the port list is open, dropped
// below its box (docs/port-list-open.png). With --credential-prompt it shows
// the credential prompt instead, as "Connetti" on a network radio asks after
// a refused password, with a password typed (docs/credential-prompt.png;
// run inside tests/platform/posix/credentials/keyring-session, with
// QT_QPA_PLATFORM=xcb after it, for "Ricorda" enabled).
#include <cstdio>
#include <string>

#include "platform/win32.h"
#include "ui/ui_automation.h"

namespace {

std::string g_output;
bool g_dropPorts = false;

INT_PTR CALLBACK ShowcaseProc(HWND dialog, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  // The list items the framework adds from the template's initial data.
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(240));
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, resource)));
  for (DWORD at = 0; data[at] | data[at + 1];) {
    const int id = data[at] | data[at + 1] << 8;
    const DWORD length = data[at + 4] | data[at + 5] << 8;
    SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(data + at + 8));
    at += 8 + length;
  }
  for (int id : {1021, 1023, 1183, 1184}) SendDlgItemMessageA(dialog, id, CB_SETCURSEL, 0, 0);
  SendDlgItemMessageA(dialog, 1021, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                      reinterpret_cast<LPARAM>("9600"));
  SendDlgItemMessageA(dialog, 1001, CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>("COM1 - civ-transceiver-sim (/dev/pts/3)"));
  for (int port = 2; g_dropPorts && port <= 50; ++port) {
    const std::string item = "COM" + std::to_string(port);
    SendDlgItemMessageA(dialog, 1001, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  SendDlgItemMessageA(dialog, 1001, CB_SETCURSEL, 0, 0);
  SetDlgItemTextA(dialog, 1022, "8");
  SetDlgItemTextA(dialog, 1024, "1");
  const char* header[] = {"FE", "FE", "88", "E0"};
  for (int i = 0; i < 4; ++i) SetDlgItemTextA(dialog, 1026 + i, header[i]);
  SetDlgItemTextA(dialog, 1002, "03");
  SetDlgItemTextA(dialog, 1004, "FEFEE08803004050701400FD\r\nFEFEE088FBFD\r\n");
  return TRUE;
}

}  // namespace

int ShowCredentialPrompt() {
  namespace ui = varnel::posix::ui;
  bool saved = false;
  ui::SetCredentialPromptShownHandler([&saved] {
    ui::TypeCredentialPassword("password");
    saved = ui::SaveCredentialPromptImage(g_output);
    ui::ClickCredentialPromptButton("Annulla");
  });
  CREDUI_INFOA info{sizeof(CREDUI_INFOA), nullptr,
                    "Password della radio su COM12 (icom://op@192.168.1.50:50001).", "Connetti", nullptr};
  char user[64] = {};
  char password[64] = {};
  BOOL save = FALSE;
  CredUIPromptForCredentialsA(&info, "icom://op@192.168.1.50:50001", nullptr, ERROR_LOGON_FAILURE, user,
                              sizeof user, password, sizeof password, &save,
                              CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION |
                                  CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX | CREDUI_FLAGS_KEEP_USERNAME |
                                  CREDUI_FLAGS_ALWAYS_SHOW_UI);
  return saved ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  g_dropPorts = mode == "--drop-ports";
  if (argc != 2 && !g_dropPorts && mode != "--credential-prompt") {
    std::fprintf(stderr, "usage: %s out.png [--drop-ports | --credential-prompt]\n", argv[0]);
    return 2;
  }
  g_output = argv[1];
  if (mode == "--credential-prompt") return ShowCredentialPrompt();
  varnel::posix::ui::SetModalDialogHandler([](HWND dialog) {
    varnel::posix::ui::ProcessPendingEvents();
    if (g_dropPorts) varnel::posix::ui::DropDown(GetDlgItem(dialog, 1001));
    const bool saved = varnel::posix::ui::SaveScreenImage(dialog, g_output);
    EndDialog(dialog, saved ? 0 : 1);
  });
  return static_cast<int>(
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, &ShowcaseProc, 0));
}
