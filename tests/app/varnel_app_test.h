// What the whole-program tests share: the dialog as a user sees it (texts,
// selections, clicks, the wait for the window's events), the profile, and the
// fixture that runs a main dialog modally with a scenario inside its loop.
// Each test file has its own copy, in an anonymous namespace.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/main_dialog.h"
#include "app/monitor_dialog.h"
#include "app/port_lists.h"
#include "app/program_parts.h"
#include "app/radio_finder.h"
#include "civ/civ.h"
#include "comm/com_port_control.h"
#include "device_holder.h"
#include "fake_com_port_server.h"
#include "frame/frame_ring.h"
#include "kernel/handle_table.h"
#include "network_pin.h"
#include "ports/port_map.h"
#include "registry/registry_text.h"
#include "registry/registry_user_store.h"
#include "ser2net_process.h"
#include "serial/serial_port.h"
#include "serial/traffic_tap.h"
#include "simulator_process.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace {

namespace ui = varnel::posix::ui;
using varnel::posix::UserRegistryFile;
using varnel::test::SimulatorProcess;

constexpr INT_PTR SCENARIO_ENDED = 77;
constexpr char SETUP_KEY[] = "Software\\Ostrel\\Varnel\\Setup";
// The simulator starts on 14.074 MHz: its answer to 03 from E0.
constexpr char FREQUENCY_REPLY[] = "FEFEE094030040071400FD\r\n";
constexpr int UNMAPPED_PORT = 7;

// --- the dialog as a user sees it -------------------------------------------

inline HWND Item(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }

inline std::string Text(HWND dialog, int id) {
  HWND item = Item(dialog, id);
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(item)) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

inline int Selection(HWND dialog, int id) {
  return static_cast<int>(::SendMessageA(Item(dialog, id), CB_GETCURSEL, 0, 0));
}

inline std::string SelectedText(HWND dialog, int id) {
  const int index = Selection(dialog, id);
  if (index < 0) return {};
  std::string text(static_cast<std::size_t>(::SendMessageA(Item(dialog, id), CB_GETLBTEXTLEN, index, 0)) + 1,
                   '\0');
  ::SendMessageA(Item(dialog, id), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.pop_back();
  return text;
}

inline bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(Item(dialog, id)) != FALSE; }

inline void SetText(HWND dialog, int id, const std::string& text) {
  ::SetDlgItemTextA(dialog, id, text.c_str());
}

inline void Choose(HWND dialog, int id, int index) { ui::ChooseComboItem(Item(dialog, id), index); }

inline void Click(HWND dialog, int id) { ::SendMessageA(Item(dialog, id), BM_CLICK, 0, 0); }

inline void Connect(HWND dialog, const std::string& portName) {
  Choose(dialog, IDC_PORT_LIST, PortNumberFromName(portName.c_str()) - 1);
  Click(dialog, IDC_CONNECT);
}

inline void SendCommand(HWND dialog, const std::string& command,
                        const char* const (&header)[4] = {"FE", "FE", "94", "E0"}) {
  const int ids[4] = {IDC_BYTE0, IDC_BYTE1, IDC_BYTE2, IDC_BYTE3};
  for (int i = 0; i < 4; ++i) SetText(dialog, ids[i], header[i]);
  SetText(dialog, IDC_COMMAND, command);
  Click(dialog, IDC_SEND);
}

// Serves the window's events (the worker's notifications among them) until
// `done` holds; false when it does not within the bound.
inline bool PumpUntil(const std::function<bool()>& done) {
  return varnel::test::WaitUntil([&] {
    ui::ProcessPendingEvents();
    return done();
  });
}

// On a shared bus the controller's own frame (FE FE 94 E0 03 FD) comes back
// first, then the reply: two lines, each exactly as it crossed the wire.
constexpr char ECHO_THEN_REPLY[] = "FEFE94E003FD\r\nFEFEE094030040071400FD\r\n";

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// The port's handles are closed by its teardown; the worker's own thread
// handle goes when the ended thread has let go of its thread object.
inline bool AllPortHandlesClosed(std::size_t handlesBefore) {
  return varnel::test::WaitUntil([&] { return varnel::posix::OpenHandleCount() == handlesBefore; });
}

inline bool ButtonsShowConnected(HWND dialog, bool connected) {
  return Enabled(dialog, IDC_CONNECT) == !connected && Enabled(dialog, IDC_DISCONNECT) == connected &&
         Enabled(dialog, IDC_SEND) == connected;
}

// The ways the program can end while a port is open: "Chiudi", Esc, Enter
// (in a box: the dialog's default button), the close box, and SIGTERM (a
// logout, as Linux tells it).
enum class EndingWay { kChiudi, kEscape, kEnter, kCloseBox, kSigterm };

inline void PrintTo(EndingWay way, std::ostream* out) {
  constexpr const char* WAYS[] = {"Chiudi", "Escape", "Enter", "CloseBox", "Sigterm"};
  *out << WAYS[static_cast<int>(way)];
}

inline void EndProgram(HWND window, EndingWay way) {
  switch (way) {
    case EndingWay::kChiudi:
      Click(window, IDCANCEL);
      break;
    case EndingWay::kEscape:
      ui::PressKey(window, VK_ESCAPE);
      break;
    case EndingWay::kEnter:
      ui::PressKey(Item(window, IDC_DATA_BITS), VK_RETURN);
      break;
    case EndingWay::kCloseBox:
      ui::PressCloseBox(window);
      break;
    case EndingWay::kSigterm:
      ::raise(SIGTERM);  // handled once this returns to the window's loop
      break;
  }
}

// --- the profile ------------------------------------------------------------

struct ProfileKey {
  HKEY key = nullptr;
  ProfileKey() {
    ::RegCreateKeyExA(HKEY_CURRENT_USER, SETUP_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                      nullptr, &key, nullptr);
  }
  ~ProfileKey() { ::RegCloseKey(key); }
};

inline void StoreText(const char* name, const char* value) {
  ProfileKey profile;
  ::RegSetValueExA(profile.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
}

inline void StoreInt(const char* name, int value) {
  ProfileKey profile;
  const DWORD data = static_cast<DWORD>(value);
  ::RegSetValueExA(profile.key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

inline std::optional<std::string> StoredText(const char* name) {
  ProfileKey profile;
  DWORD size = 0;
  DWORD type = 0;
  if (::RegQueryValueExA(profile.key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::string value(size + 1, '\0');
  if (::RegQueryValueExA(profile.key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(value.c_str());
}

inline std::optional<int> StoredInt(const char* name) {
  ProfileKey profile;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (::RegQueryValueExA(profile.key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// --- the fixture --------------------------------------------------------------

// The dialog with its port object and its port-error notifications in view.
class ObservedVarnelDlg : private ProgramParts, public CVarnelDlg {
 public:
  ObservedVarnelDlg() : CVarnelDlg(session, finder) {}
  PortState State() const { return session.State(); }
  CPortSession& Session() { return session; }
  HWND Monitor() const { return m_monitor.GetSafeHwnd(); }
  CMonitorDlg& MonitorDialog() { return m_monitor; }
  int portErrors = 0;

 protected:
  afx_msg LRESULT OnPortError(WPARAM, LPARAM) {
    ++portErrors;
    return 0;  // the dialog's own handling of a port error is to do nothing
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ObservedVarnelDlg, CVarnelDlg)
ON_MESSAGE(UM_PORT_ERROR, &ObservedVarnelDlg::OnPortError)
END_MESSAGE_MAP()

class VarnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFrameAssemblyState();
    app.SetRegistryKey("Ostrel");
    ui::SetMessageBoxHandler([this](const ui::MessageBoxCall& call) {
      boxes.push_back(call);
      return IDOK;
    });
  }
  void TearDown() override {
    ui::SetMessageBoxHandler(nullptr);
    ui::SetModalDialogHandler(nullptr);
  }

  // Runs a main dialog modally with `scenario` inside its loop; afterwards
  // ends it with SCENARIO_ENDED unless the scenario ended it itself.
  INT_PTR Run(CVarnelDlg& dialog, const std::function<void(HWND)>& scenario, bool scenarioEndsIt = false) {
    ui::SetModalDialogHandler([&](HWND window) {
      ui::ProcessPendingEvents();  // the window shown and active, as a user finds it
      scenario(window);
      if (!scenarioEndsIt) ::EndDialog(window, SCENARIO_ENDED);
    });
    app.m_pMainWnd = &dialog;
    const INT_PTR result = dialog.DoModal();
    app.m_pMainWnd = nullptr;
    return result;
  }

  INT_PTR Run(const std::function<void(HWND)>& scenario) {
    ObservedVarnelDlg dialog;
    return Run(dialog, scenario);
  }

  varnel::test::ScopedConfigHome home;
  CVarnelApp app;
  std::vector<ui::MessageBoxCall> boxes;
};

// Whether the traffic kept for the monitor holds an entry of that kind.
inline bool TrafficHolds(CPortSession& session, varnel::civ::EntryKind kind) {
  CTrafficHistory& traffic = session.Traffic();
  traffic.Update(TapTime::Now());
  for (std::uint64_t number = traffic.First(); number < traffic.End(); ++number)
    if (traffic.At(number).kind == kind) return true;
  return false;
}

// --- the monitor and "Cerca radio" -------------------------------------------------

inline std::string MonitorLine(HWND monitor, int index) {
  HWND log = Item(monitor, IDC_MONITOR_LOG);
  std::string line(static_cast<std::size_t>(::SendMessageA(log, LB_GETTEXTLEN, index, 0)) + 1, '\0');
  line.resize(static_cast<std::size_t>(
      ::SendMessageA(log, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()))));
  return line;
}

inline int MonitorCount(HWND monitor) {
  return static_cast<int>(::SendMessageA(Item(monitor, IDC_MONITOR_LOG), LB_GETCOUNT, 0, 0));
}

inline std::vector<std::string> ListBoxLines(HWND list) {
  std::vector<std::string> lines;
  const int count = static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::string line(static_cast<std::size_t>(::SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
    line.resize(
        static_cast<std::size_t>(::SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
    lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> MonitorLines(HWND monitor) {
  return ListBoxLines(Item(monitor, IDC_MONITOR_LOG));
}

// An entry's columns: time, ms since the command, kind, from, to, bytes, meaning.
enum Column { TIME, SINCE_COMMAND, KIND, FROM, TO, BYTES, MEANING };

inline std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> columns;
  std::istringstream fields(line);
  for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
  columns.resize(MEANING + 1);
  return columns;
}

inline std::vector<std::string> MonitorColumn(HWND monitor, Column column) {
  std::vector<std::string> values;
  for (const std::string& line : MonitorLines(monitor)) values.push_back(Columns(line)[column]);
  return values;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The scan takes a few seconds alone; a loaded machine under sanitizers may
// take many times that.
constexpr std::chrono::seconds SCAN_BOUND{90};
constexpr char READ_ID_SENT[] = "FE FE 00 E0 19 00 FD";

inline std::vector<std::string> FinderLines(HWND monitor) {
  return ListBoxLines(Item(monitor, IDC_MONITOR_FOUND));
}

inline bool ScanRunning(HWND monitor) { return Enabled(monitor, IDC_MONITOR_STOP); }

// Chooses the port in the main window, presses "Cerca radio" and serves the
// window until the scan has ended; the results.
inline std::vector<std::string> Scan(HWND window, HWND monitor, int comNumber) {
  Choose(window, IDC_PORT_LIST, comNumber - 1);
  Click(monitor, IDC_MONITOR_FIND);
  EXPECT_TRUE(varnel::test::WaitUntil(
      [&] {
        ui::ProcessPendingEvents();
        return !ScanRunning(monitor);
      },
      SCAN_BOUND))
      << Joined(FinderLines(monitor));
  return FinderLines(monitor);
}

inline std::vector<std::string> Containing(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace
