// Drives a running Varnel.exe from outside, as an operator would, and prints
// what the window shows, one fact per line, for the Wine test script to check.
// It is a Windows console program that runs the steps given on its command
// line in order:
//
//   wait                 wait for Varnel's dialog (caption "Varnel") to be ready
//   state                print every control: texts, selections, enabled buttons
//   items ID             print every item of the list ID
//   select ID INDEX      select an item of list ID as a click would (CBN_SELCHANGE)
//   settext ID TEXT      put TEXT into the box ID
//   click ID             press button ID; a message box it opens is printed and
//                        closed with its OK button
//   waitlines N TEXT     wait until the output box holds at least N lines that
//                        are exactly TEXT
//   output               print every line of the output box
//   waitlog TEXT         wait until an entry of the monitor window's log holds
//                        TEXT, and print that entry
//   close                the window's close box; waits for the process to end
//
// Output lines: "state ID enabled=0|1 text=...", "list ID count=N sel=I text=...",
// "item ID INDEX TEXT", "msgbox caption=... text=...", "clicked ID",
// "lines N TEXT", "out LINE", "log ENTRY", "closed", and "error ..." (then the
// exit code is 1).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD WAIT_LIMIT_MS = 20000;
constexpr DWORD POLL_MS = 50;

const int LIST_IDS[] = {1001, 1021, 1023, 1025, 1183, 1184};
const int BOX_IDS[] = {1022, 1024, 1026, 1027, 1028, 1029, 1002, 1004};
const int BUTTON_IDS[] = {1005, 1006, 1003, 2};

HWND g_dialog = nullptr;

[[noreturn]] void Fail(const std::string& what) {
  std::printf("error %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Polls `condition` until it holds or the limit passes; another process's
// windows give us nothing to wait on.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (DWORD waited = 0; waited < WAIT_LIMIT_MS; waited += POLL_MS) {
    if (condition()) return true;
    Sleep(POLL_MS);
  }
  return condition();
}

std::string WindowText(HWND window) {
  const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const LRESULT copied = SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

std::string ClassName(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Line ends become "\n" so that every fact stays on one output line.
std::string OneLine(std::string text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n')
      line += "\\n";
    else
      line += text[i];
  }
  return line;
}

HWND Control(int id) {
  HWND control = GetDlgItem(g_dialog, id);
  if (control == nullptr) Fail("no control " + std::to_string(id));
  return control;
}

// Asked for in UTF-16: Wine hands list texts across processes only in that
// form. Converted back to the ANSI code page the program uses.
std::string ListItem(HWND list, LRESULT index) {
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return std::string();
  std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT copied =
      SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide.data()));
  if (copied <= 0) return std::string();
  std::string text(static_cast<size_t>(copied) * 2, '\0');
  const int converted = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(copied), text.data(),
                                            static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(converted > 0 ? static_cast<size_t>(converted) : 0);
  return text;
}

void PrintState() {
  for (int id : LIST_IDS) {
    HWND list = Control(id);
    const LRESULT selected = SendMessageA(list, CB_GETCURSEL, 0, 0);
    std::printf("list %d count=%ld sel=%ld text=%s\n", id,
                static_cast<long>(SendMessageA(list, CB_GETCOUNT, 0, 0)), static_cast<long>(selected),
                selected >= 0 ? ListItem(list, selected).c_str() : "");
  }
  for (int id : BOX_IDS) std::printf("state %d text=%s\n", id, OneLine(WindowText(Control(id))).c_str());
  for (int id : BUTTON_IDS) {
    HWND button = Control(id);
    std::printf("state %d enabled=%d text=%s\n", id, IsWindowEnabled(button) ? 1 : 0,
                WindowText(button).c_str());
  }
}

void PrintItems(int id) {
  HWND list = Control(id);
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    std::printf("item %d %ld %s\n", id, static_cast<long>(i), ListItem(list, i).c_str());
}

constexpr int OUTPUT_BOX_ID = 1004;

std::vector<std::string> OutputLines() {
  std::vector<std::string> lines;
  const std::string text = WindowText(Control(OUTPUT_BOX_ID));
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

size_t CountLines(const std::string& wanted) {
  size_t count = 0;
  for (const std::string& line : OutputLines()) count += line == wanted ? 1 : 0;
  return count;
}

constexpr int MONITOR_LOG_ID = 1101;

// The entries of the monitor window's log, when the window is open.
std::vector<std::string> MonitorEntries() {
  std::vector<std::string> entries;
  HWND monitor = FindWindowA("#32770", "Monitor CI-V");
  HWND log = monitor != nullptr ? GetDlgItem(monitor, MONITOR_LOG_ID) : nullptr;
  if (log == nullptr) return entries;
  const LRESULT count = SendMessageW(log, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(log, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length <= 0) continue;
    std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(log, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide.data()));
    std::string text(static_cast<size_t>(copied > 0 ? copied : 0) * 2, '\0');
    const int converted = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(copied), text.data(),
                                              static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(converted > 0 ? static_cast<size_t>(converted) : 0);
    entries.push_back(text);
  }
  return entries;
}

void NotifyDialog(int id, WORD code, HWND control) {
  SendMessageA(g_dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Top-level dialog windows of the dialog's process, other than the dialog.
struct BoxSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  BoxSearch& search = *reinterpret_cast<BoxSearch*>(param);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (window != g_dialog && processId == search.processId && IsWindowVisible(window) &&
      ClassName(window) == "#32770") {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param) {
  if (ClassName(child) == "Static") {
    const std::string text = WindowText(child);
    if (!text.empty()) *reinterpret_cast<std::string*>(param) += text;
  }
  return TRUE;
}

HWND MessageBoxWindow() {
  BoxSearch search{0, nullptr};
  GetWindowThreadProcessId(g_dialog, &search.processId);
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct PendingClick {
  int id;
  HWND button;
  HANDLE done;
};

DWORD WINAPI SendClick(LPVOID param) {
  PendingClick& click = *static_cast<PendingClick*>(param);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(g_dialog, WM_COMMAND, MAKEWPARAM(click.id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(click.button), SMTO_NORMAL, 4 * WAIT_LIMIT_MS, &ignored);
  SetEvent(click.done);
  return 0;
}

// Sends the click from a second thread: the handler may open a modal message
// box and then returns only once the box is closed.
void Click(int id) {
  PendingClick click{id, Control(id), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE sender = CreateThread(nullptr, 0, SendClick, &click, 0, nullptr);
  if (click.done == nullptr || sender == nullptr) Fail("cannot start the click");
  HWND box = nullptr;
  const bool ended = WaitFor([&] {
    if (WaitForSingleObject(click.done, 0) == WAIT_OBJECT_0) return true;
    box = MessageBoxWindow();
    return box != nullptr;
  });
  if (!ended) Fail("click " + std::to_string(id) + " did not return");
  if (box != nullptr) {
    std::string text;
    EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    std::printf("msgbox caption=%s text=%s\n", WindowText(box).c_str(), OneLine(text).c_str());
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    if (WaitForSingleObject(click.done, 4 * WAIT_LIMIT_MS) != WAIT_OBJECT_0)
      Fail("message box did not close");
  }
  WaitForSingleObject(sender, INFINITE);
  CloseHandle(sender);
  CloseHandle(click.done);
  std::printf("clicked %d\n", id);
}

void Close() {
  DWORD processId = 0;
  GetWindowThreadProcessId(g_dialog, &processId);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) Fail("cannot open Varnel's process");
  PostMessageA(g_dialog, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process, 4 * WAIT_LIMIT_MS) == WAIT_OBJECT_0;
  CloseHandle(process);
  if (!ended) Fail("Varnel did not end");
  std::printf("closed\n");
}

// Varnel's dialog once it is ready: the dialog manager shows it only after its
// initialisation, so a visible dialog has its lists filled and values set.
HWND VarnelDialog() {
  HWND dialog = FindWindowA("#32770", "Varnel");
  if (dialog == nullptr || !IsWindowVisible(dialog) || GetDlgItem(dialog, 1001) == nullptr) return nullptr;
  return dialog;
}

int NumberArgument(const std::vector<std::string>& args, size_t at) {
  if (at >= args.size()) Fail("missing argument");
  return std::atoi(args[at].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& step = args[at];
    if (step != "wait" && g_dialog == nullptr) Fail("no dialog: the first step is wait");
    if (step == "wait") {
      if (!WaitFor([] { return (g_dialog = VarnelDialog()) != nullptr; })) Fail("no Varnel dialog");
      std::printf("dialog\n");
    } else if (step == "state") {
      PrintState();
    } else if (step == "items") {
      PrintItems(NumberArgument(args, ++at));
    } else if (step == "select") {
      const int id = NumberArgument(args, ++at);
      const int index = NumberArgument(args, ++at);
      HWND list = Control(id);
      SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      NotifyDialog(id, CBN_SELCHANGE, list);
    } else if (step == "settext") {
      const int id = NumberArgument(args, ++at);
      if (++at >= args.size()) Fail("missing text");
      SendMessageA(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[at].c_str()));
    } else if (step == "click") {
      Click(NumberArgument(args, ++at));
    } else if (step == "waitlines") {
      const int count = NumberArgument(args, ++at);
      if (++at >= args.size()) Fail("missing text");
      const std::string& text = args[at];
      if (!WaitFor([&] { return CountLines(text) >= static_cast<size_t>(count); }))
        Fail("the output box holds " + std::to_string(CountLines(text)) + " lines " + text + ", not " +
             std::to_string(count));
      std::printf("lines %d %s\n", count, text.c_str());
    } else if (step == "output") {
      for (const std::string& line : OutputLines()) std::printf("out %s\n", line.c_str());
    } else if (step == "waitlog") {
      if (++at >= args.size()) Fail("missing text");
      const std::string& text = args[at];
      std::string found;
      const bool seen = WaitFor([&] {
        for (const std::string& entry : MonitorEntries())
          if (entry.find(text) != std::string::npos) found = entry;
        return !found.empty();
      });
      if (!seen) Fail("no entry of the monitor's log holds " + text);
      std::printf("log %s\n", OneLine(found).c_str());
    } else if (step == "close") {
      Close();
    } else {
      Fail("unknown step " + step);
    }
    std::fflush(stdout);
  }
  return 0;
}
