#include "app/monitor_dialog.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "framework/ui/message_box.h"
#include "res/resource.h"

BEGIN_MESSAGE_MAP(CMonitorDlg, CDialogEx)
ON_MESSAGE(UM_PORT_TRAFFIC, &CMonitorDlg::OnTraffic)
ON_WM_TIMER()
ON_WM_SIZE()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_MONITOR_COPY, &CMonitorDlg::OnCopy)
ON_BN_CLICKED(IDC_MONITOR_SAVE, &CMonitorDlg::OnSave)
ON_BN_CLICKED(IDC_MONITOR_CLEAR, &CMonitorDlg::OnClear)
ON_CBN_SELCHANGE(IDC_MONITOR_COMMANDS, &CMonitorDlg::OnCommandChosen)
END_MESSAGE_MAP()

namespace {

constexpr UINT_PTR DEADLINE_TIMER = 1;
constexpr UINT_PTR DRAIN_TIMER = 2;
// A stream brings traffic far more often than anyone reads it: the log takes
// it in at most ten times a second, each time all that waited. The entries
// keep the times the worker gave them.
constexpr std::chrono::milliseconds DRAIN_INTERVAL(100);

// Where each column of an entry line begins, in dialog units: time, ms since
// the command, kind, from, to, bytes, meaning.
constexpr int COLUMN_STOPS[] = {96, 122, 186, 240, 294, 428};

// Controls that keep their distance from the right and bottom edges; the log
// takes whatever room the window gains.
constexpr int BOTTOM_ROW[] = {IDC_MONITOR_COPY,           IDC_MONITOR_SAVE,     IDC_MONITOR_CLEAR,
                              IDC_MONITOR_COMMANDS_LABEL, IDC_MONITOR_COMMANDS, IDC_MONITOR_DROPPED};

// civ/ writes its texts in UTF-8; the windows' texts are in the ANSI code page
// (Windows-1252), which holds the Italian letters at their Unicode numbers.
// What it lacks becomes "?".
std::string AnsiText(std::string_view utf8) {
  std::string ansi;
  ansi.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      ansi += static_cast<char>(lead);
      continue;
    }
    unsigned codePoint = 0x100;  // none that fits
    if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size())
      codePoint = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    ansi += codePoint <= 0xFF ? static_cast<char>(codePoint) : '?';
  }
  return ansi;
}

std::int64_t WallClockMs() { return TapTime::Now().wallMs; }

// A control's place in its dialog's client area.
RECT PlaceInDialog(HWND dialog, HWND control) {
  RECT place{};
  ::GetWindowRect(control, &place);
  POINT corners[2] = {{place.left, place.top}, {place.right, place.bottom}};
  for (POINT& corner : corners) ::ScreenToClient(dialog, &corner);
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

}  // namespace

CMonitorDlg::CMonitorDlg()
    : CDialogEx(IDD_MONITOR_DIALOG, nullptr), m_namedCommands(varnel::civ::NamedCommands()) {}

CMonitorDlg::~CMonitorDlg() { Close(); }

void CMonitorDlg::Open(CWnd* owner) {
  if (IsOpen()) {
    if (IsIconic()) ShowWindow(SW_RESTORE);
    SetForegroundWindow();
    return;
  }
  if (!Create(IDD_MONITOR_DIALOG, owner)) return;
  // Beside the main window, inside the screen.
  RECT ownerPlace{};
  ::GetWindowRect(owner->GetSafeHwnd(), &ownerPlace);
  ::SetWindowPos(m_hWnd, HWND_TOP, ownerPlace.right, ownerPlace.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SendMessage(DM_REPOSITION);
  ShowWindow(SW_SHOW);
  SetForegroundWindow();
}

void CMonitorDlg::Close() { DestroyWindow(); }

void CMonitorDlg::SetTap(CTrafficTap* tap) {
  if (tap == m_pTap) return;
  if (IsOpen() && m_pTap != nullptr) {
    Drain();
    m_pTap->Listen(nullptr);
  }
  m_pTap = tap;
  if (IsOpen()) Listen(m_hWnd);
}

void CMonitorDlg::Listen(HWND window) {
  if (m_pTap != nullptr) m_pTap->Listen(window);
}

void CMonitorDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MONITOR_LOG, m_log);
  DDX_Control(pDX, IDC_MONITOR_COMMANDS, m_commands);
}

BOOL CMonitorDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  m_classifier.emplace();
  m_droppedEntries = 0;
  m_droppedBytes = 0;
  m_log.SetTabStops(static_cast<int>(std::size(COLUMN_STOPS)), COLUMN_STOPS);
  for (const varnel::civ::NamedCommand& named : m_namedCommands) {
    const std::string item = named.name + " (" + named.command + ")";
    m_commands.AddString(AnsiText(item).c_str());
  }

  GetClientRect(&m_initialClient);
  m_initialPlaces.clear();
  m_initialPlaces.push_back(PlaceInDialog(m_hWnd, m_log.GetSafeHwnd()));
  for (int id : BOTTOM_ROW) m_initialPlaces.push_back(PlaceInDialog(m_hWnd, ::GetDlgItem(m_hWnd, id)));

  ShowDropped();
  Listen(m_hWnd);
  return TRUE;
}

void CMonitorDlg::OnDestroy() {
  ::KillTimer(m_hWnd, DEADLINE_TIMER);
  ::KillTimer(m_hWnd, DRAIN_TIMER);
  m_drainDue = false;
  Listen(nullptr);
  // The controls go with the window; the next Create attaches the new ones.
  m_log.m_hWnd = nullptr;
  m_commands.m_hWnd = nullptr;
  m_initialPlaces.clear();
  m_classifier.reset();
  Default();
}

LRESULT CMonitorDlg::OnTraffic(WPARAM, LPARAM) {
  if (m_drainDue) return 0;
  const auto since = std::chrono::steady_clock::now() - m_lastDrain;
  if (since >= DRAIN_INTERVAL) {
    Drain();
  } else {
    m_drainDue = true;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(DRAIN_INTERVAL - since).count();
    ::SetTimer(m_hWnd, DRAIN_TIMER, static_cast<UINT>(wait), nullptr);
  }
  return 0;
}

void CMonitorDlg::OnTimer(UINT_PTR id) {
  ::KillTimer(m_hWnd, id);
  if (id == DRAIN_TIMER) {
    Drain();
    return;
  }
  if (id != DEADLINE_TIMER || !m_classifier) return;
  std::vector<varnel::civ::TrafficEntry> entries;
  m_classifier->TimePassed(std::chrono::steady_clock::now(), WallClockMs(), entries);
  Show(entries);
  ScheduleDeadline();
}

void CMonitorDlg::Drain() {
  ::KillTimer(m_hWnd, DRAIN_TIMER);
  m_drainDue = false;
  m_lastDrain = std::chrono::steady_clock::now();
  if (m_pTap == nullptr || !m_classifier) return;
  m_runs.clear();
  const std::uint64_t dropped = m_pTap->Take(m_runs);
  std::vector<varnel::civ::TrafficEntry> entries;
  for (const TappedRun& run : m_runs) {
    const std::span<const std::uint8_t> bytes(run.bytes.data(), run.bytes.size());
    // What waited for the timeout before this run came is due first.
    m_classifier->TimePassed(run.time.at, run.time.wallMs, entries);
    if (run.written)
      m_classifier->Written(bytes, run.time.at, run.time.wallMs, entries);
    else
      m_classifier->Received(bytes, run.time.at, run.time.wallMs, entries);
  }
  Show(entries);
  if (dropped != 0) {
    m_droppedBytes += dropped;
    ShowDropped();
  }
  ScheduleDeadline();
}

void CMonitorDlg::Show(const std::vector<varnel::civ::TrafficEntry>& entries) {
  if (entries.empty()) return;
  // The log follows the newest entry while its end is in view; a user reading
  // further up keeps the place.
  const int before = m_log.GetCount();
  RECT client{};
  m_log.GetClientRect(&client);
  const int rowsInView = std::max(1, static_cast<int>(client.bottom) / std::max(1, m_log.GetItemHeight()));
  const bool followEnd = m_log.GetTopIndex() + rowsInView >= before;

  for (const varnel::civ::TrafficEntry& entry : entries)
    m_log.AddString(AnsiText(varnel::civ::EntryLine(entry)).c_str());
  int count = m_log.GetCount();
  if (count > MAX_ENTRIES) {
    const int excess = count - MAX_ENTRIES;
    for (int i = 0; i < excess; ++i) m_log.DeleteString(0);
    m_droppedEntries += static_cast<std::uint64_t>(excess);
    count = MAX_ENTRIES;
    ShowDropped();
  }
  if (followEnd) m_log.SetTopIndex(count - 1);
}

void CMonitorDlg::ScheduleDeadline() {
  const auto deadline = m_classifier ? m_classifier->NextDeadline() : std::nullopt;
  if (!deadline) {
    ::KillTimer(m_hWnd, DEADLINE_TIMER);
    return;
  }
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  ::SetTimer(m_hWnd, DEADLINE_TIMER, static_cast<UINT>(std::max<std::int64_t>(wait, 1)), nullptr);
}

void CMonitorDlg::ShowDropped() {
  CString text;
  if (m_droppedEntries != 0)
    text.Format("Scartate le %llu voci pi\xF9 vecchie (al massimo %d)",
                static_cast<unsigned long long>(m_droppedEntries), MAX_ENTRIES);
  if (m_droppedBytes != 0) {
    CString lost;
    lost.Format("%s%llu byte non mostrati (monitor in ritardo)", text.IsEmpty() ? "" : "; ",
                static_cast<unsigned long long>(m_droppedBytes));
    text += lost;
  }
  ::SetDlgItemTextA(m_hWnd, IDC_MONITOR_DROPPED, text);
}

void CMonitorDlg::OnSize(UINT type, int width, int height) {
  if (type == SIZE_MINIMIZED || m_initialPlaces.empty()) return;
  const int dx = width - (m_initialClient.right - m_initialClient.left);
  const int dy = height - (m_initialClient.bottom - m_initialClient.top);
  RECT log = m_initialPlaces[0];
  log.right = std::max(log.left, log.right + dx);
  log.bottom = std::max(log.top, log.bottom + dy);
  m_log.MoveWindow(log);
  for (std::size_t i = 0; i < std::size(BOTTOM_ROW); ++i) {
    RECT place = m_initialPlaces[i + 1];
    place.top += dy;
    place.bottom += dy;
    if (BOTTOM_ROW[i] == IDC_MONITOR_DROPPED) place.right = std::max(place.left, place.right + dx);
    ::MoveWindow(::GetDlgItem(m_hWnd, BOTTOM_ROW[i]), place.left, place.top, place.right - place.left,
                 place.bottom - place.top, TRUE);
  }
}

CString CMonitorDlg::SelectedLines() const {
  std::vector<int> selected(static_cast<std::size_t>(std::max(0, m_log.GetSelCount())));
  selected.resize(static_cast<std::size_t>(
      std::max(0, m_log.GetSelItems(static_cast<int>(selected.size()), selected.data()))));
  CString lines;
  CString line;
  for (int index : selected) {
    m_log.GetText(index, line);
    lines += line;
    lines += "\r\n";
  }
  return lines;
}

void CMonitorDlg::OnCopy() {
  const CString lines = SelectedLines();
  if (lines.IsEmpty() || !::OpenClipboard(m_hWnd)) return;
  ::EmptyClipboard();
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(lines.GetLength()) + 1);
  if (block != nullptr) {
    std::copy_n(lines.GetString(), lines.GetLength() + 1, static_cast<char*>(::GlobalLock(block)));
    ::GlobalUnlock(block);
    if (::SetClipboardData(CF_TEXT, block) == nullptr) ::GlobalFree(block);
  }
  ::CloseClipboard();
}

void CMonitorDlg::OnSave() {
  char path[1024] = "monitor-civ.txt";
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hWnd;
  dialog.lpstrFilter = "File di testo (*.txt)\0*.txt\0Tutti i file (*.*)\0*.*\0";
  dialog.lpstrFile = path;
  dialog.nMaxFile = sizeof path;
  dialog.lpstrDefExt = "txt";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetSaveFileNameA(&dialog)) return;

  std::ofstream file(path);
  file << AnsiText(varnel::civ::EntryHeader()) << '\n';
  CString line;
  const int count = m_log.GetCount();
  for (int i = 0; i < count; ++i) {
    m_log.GetText(i, line);
    file << line.GetString() << '\n';
  }
  file.close();
  if (!file) {
    CString message;
    message.Format("Impossibile salvare il monitor in %s", path);
    AfxMessageBox(message, MB_ICONERROR);
  }
}

void CMonitorDlg::OnClear() {
  m_log.ResetContent();
  m_droppedEntries = 0;
  m_droppedBytes = 0;
  ShowDropped();
}

void CMonitorDlg::OnCommandChosen() {
  const int chosen = m_commands.GetCurSel();
  if (chosen < 0 || chosen >= static_cast<int>(m_namedCommands.size()) || m_pParentWnd == nullptr) return;
  ::SetDlgItemTextA(m_pParentWnd->GetSafeHwnd(), IDC_COMMAND,
                    m_namedCommands[static_cast<std::size_t>(chosen)].command.c_str());
}
