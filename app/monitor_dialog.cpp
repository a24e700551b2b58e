#include "app/monitor_dialog.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "framework/ui/message_box.h"
#include "res/resource.h"
#include "serial/serial_port.h"

BEGIN_MESSAGE_MAP(CMonitorDlg, CDialogEx)
ON_MESSAGE(UM_PORT_TRAFFIC, &CMonitorDlg::OnTraffic)
ON_WM_TIMER()
ON_WM_SIZE()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_MONITOR_COPY, &CMonitorDlg::OnCopy)
ON_BN_CLICKED(IDC_MONITOR_SAVE, &CMonitorDlg::OnSave)
ON_BN_CLICKED(IDC_MONITOR_CLEAR, &CMonitorDlg::OnClear)
ON_CBN_SELCHANGE(IDC_MONITOR_COMMANDS, &CMonitorDlg::OnCommandChosen)
ON_MESSAGE(UM_PORT_FRAME, &CMonitorDlg::OnPortFrame)
ON_MESSAGE(UM_FINDER_PORT_OPENED, &CMonitorDlg::OnFinderPortOpened)
ON_BN_CLICKED(IDC_MONITOR_FIND, &CMonitorDlg::OnFind)
ON_BN_CLICKED(IDC_MONITOR_STOP, &CMonitorDlg::OnStopFind)
ON_BN_CLICKED(IDC_MONITOR_USE, &CMonitorDlg::OnUseRadio)
ON_CONTROL(LBN_SELCHANGE, IDC_MONITOR_FOUND, &CMonitorDlg::OnFoundSelChange)
END_MESSAGE_MAP()

namespace {

constexpr UINT_PTR DEADLINE_TIMER = 1;
constexpr UINT_PTR DRAIN_TIMER = 2;
// "Cerca radio": the listening time at the speed being tried is over.
constexpr UINT_PTR FINDER_TIMER = 3;
// A stream brings traffic far more often than anyone reads it: the log takes
// it in at most ten times a second, each time all that waited. The entries
// keep the times the worker gave them.
constexpr std::chrono::milliseconds DRAIN_INTERVAL(100);

// Where each column of an entry line begins, in dialog units: time, ms since
// the command, kind, from, to, bytes, meaning.
constexpr int COLUMN_STOPS[] = {96, 122, 186, 240, 294, 428};

// How each control follows the window's size: the log takes whatever room
// the window gains; the rest keep their distance from the bottom edge, and
// some widen with the window or keep their distance from the right edge.
enum class Follow { kGrow, kBottom, kBottomWiden, kBottomRight };
struct Anchor {
  int id;
  Follow follow;
};
constexpr Anchor ANCHORS[] = {
    {IDC_MONITOR_LOG, Follow::kGrow},
    {IDC_MONITOR_COPY, Follow::kBottom},
    {IDC_MONITOR_SAVE, Follow::kBottom},
    {IDC_MONITOR_CLEAR, Follow::kBottom},
    {IDC_MONITOR_COMMANDS_LABEL, Follow::kBottom},
    {IDC_MONITOR_COMMANDS, Follow::kBottom},
    {IDC_MONITOR_DROPPED, Follow::kBottomWiden},
    {IDC_MONITOR_FOUND, Follow::kBottomWiden},
    {IDC_MONITOR_FIND_STATE, Follow::kBottomWiden},
    {IDC_MONITOR_FIND, Follow::kBottomRight},
    {IDC_MONITOR_STOP, Follow::kBottomRight},
    {IDC_MONITOR_USE, Follow::kBottomRight},
};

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

void Shift(RECT& place, int dx, int dy) {
  place.left += dx;
  place.right += dx;
  place.top += dy;
  place.bottom += dy;
}

}  // namespace

CMonitorDlg::CMonitorDlg(CMonitorOwner* owner)
    : CDialogEx(IDD_MONITOR_DIALOG, nullptr),
      m_pOwner(owner),
      m_namedCommands(varnel::civ::NamedCommands()) {}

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

void CMonitorDlg::SetConnected(bool connected) {
  m_connected = connected;
  if (IsOpen()) UpdateFinderButtons();
}

void CMonitorDlg::Listen(HWND window) {
  if (m_pTap != nullptr) m_pTap->Listen(window);
}

void CMonitorDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MONITOR_LOG, m_log);
  DDX_Control(pDX, IDC_MONITOR_COMMANDS, m_commands);
  DDX_Control(pDX, IDC_MONITOR_FOUND, m_found);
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
  for (const Anchor& anchor : ANCHORS)
    m_initialPlaces.push_back(PlaceInDialog(m_hWnd, ::GetDlgItem(m_hWnd, anchor.id)));

  m_reports.clear();
  UpdateFinderButtons();
  ShowDropped();
  Listen(m_hWnd);
  return TRUE;
}

void CMonitorDlg::OnDestroy() {
  // The scan needs the window's timer and messages: it ends with it.
  if (m_finder.Running()) EndScan(true);
  ::KillTimer(m_hWnd, DEADLINE_TIMER);
  ::KillTimer(m_hWnd, DRAIN_TIMER);
  m_drainDue = false;
  Listen(nullptr);
  // The controls go with the window; the next Create attaches the new ones.
  m_log.m_hWnd = nullptr;
  m_commands.m_hWnd = nullptr;
  m_found.m_hWnd = nullptr;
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
  if (id == FINDER_TIMER) {
    if (!m_finder.Running()) return;
    SetTap(nullptr);  // the log and the scan take what the tap still holds
    std::vector<FinderReport> reports;
    m_finder.EndSpeed(reports);
    AddReports(reports);
    TryNextSpeed();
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
    if (m_finder.Running()) m_finder.Observe(run);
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
  for (std::size_t i = 0; i < std::size(ANCHORS); ++i) {
    RECT place = m_initialPlaces[i];
    switch (ANCHORS[i].follow) {
      case Follow::kGrow:
        place.right = std::max(place.left, place.right + dx);
        place.bottom = std::max(place.top, place.bottom + dy);
        break;
      case Follow::kBottom:
        Shift(place, 0, dy);
        break;
      case Follow::kBottomWiden:
        Shift(place, 0, dy);
        place.right = std::max(place.left, place.right + dx);
        break;
      case Follow::kBottomRight:
        Shift(place, dx, dy);
        break;
    }
    ::MoveWindow(::GetDlgItem(m_hWnd, ANCHORS[i].id), place.left, place.top, place.right - place.left,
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

LRESULT CMonitorDlg::OnPortFrame(WPARAM slot, LPARAM length) {
  m_finder.DiscardFrame(static_cast<int>(slot), static_cast<int>(length));
  return 0;
}

void CMonitorDlg::OnFind() {
  if (m_connected || m_finder.Running() || m_pOwner == nullptr) return;
  const LineChoice line = m_pOwner->ChosenLine();
  m_found.ResetContent();
  m_reports.clear();
  m_finder.Start(this, line);
  m_pOwner->ScanRunning(true);
  UpdateFinderButtons();
  TryNextSpeed();
}

void CMonitorDlg::OnStopFind() {
  if (m_finder.Running()) EndScan(true);
}

void CMonitorDlg::TryNextSpeed() {
  if (!m_finder.TryNextSpeed()) {
    EndScan(false);
    return;
  }
  CString state;
  state.Format("Ricerca a %d baud\x85", m_finder.Speed());
  ::SetDlgItemTextA(m_hWnd, IDC_MONITOR_FIND_STATE, state);
}

LRESULT CMonitorDlg::OnFinderPortOpened(WPARAM, LPARAM) {
  std::vector<FinderReport> reports;
  switch (m_finder.PortOpened(reports)) {
    case CRadioFinder::Opening::kPending:
      break;
    case CRadioFinder::Opening::kFailed:
      AddReports(reports);
      EndScan(false);
      break;
    case CRadioFinder::Opening::kOpened:
      SetTap(&m_finder.Port()->m_tap);
      m_finder.SendReadId();
      ::SetTimer(m_hWnd, FINDER_TIMER, static_cast<UINT>(CRadioFinder::ListenTime(m_finder.Speed()).count()),
                 nullptr);
      break;
  }
  return 0;
}

void CMonitorDlg::EndScan(bool stopped) {
  ::KillTimer(m_hWnd, FINDER_TIMER);
  // Before the port closes: the tap is taken from under its lock, which a
  // held worker might own.
  if (m_finder.Port() != nullptr) SetTap(nullptr);
  std::vector<FinderReport> reports;
  m_finder.Finish(stopped, reports);
  AddReports(reports);
  ::SetDlgItemTextA(m_hWnd, IDC_MONITOR_FIND_STATE, "");
  if (m_pOwner != nullptr) m_pOwner->ScanRunning(false);
  // The first radio found is selected, ready for "Usa".
  const auto usable =
      std::ranges::find_if(m_reports, [](const FinderReport& report) { return report.usable.has_value(); });
  if (usable != m_reports.end())
    m_found.SendMessage(LB_SETSEL, TRUE, static_cast<LPARAM>(usable - m_reports.begin()));
  UpdateFinderButtons();
}

void CMonitorDlg::AddReports(const std::vector<FinderReport>& reports) {
  for (const FinderReport& report : reports) {
    m_reports.push_back(report);
    m_found.AddString(report.text.c_str());
  }
}

const FoundRadio* CMonitorDlg::SelectedRadio() const {
  std::vector<int> selected(static_cast<std::size_t>(std::max(0, m_found.GetSelCount())));
  selected.resize(static_cast<std::size_t>(
      std::max(0, m_found.GetSelItems(static_cast<int>(selected.size()), selected.data()))));
  for (int index : selected) {
    if (index < static_cast<int>(m_reports.size()) && m_reports[static_cast<std::size_t>(index)].usable)
      return &*m_reports[static_cast<std::size_t>(index)].usable;
  }
  return nullptr;
}

void CMonitorDlg::UpdateFinderButtons() {
  const bool scanning = m_finder.Running();
  GetDlgItem(IDC_MONITOR_FIND)->EnableWindow(!scanning && !m_connected);
  GetDlgItem(IDC_MONITOR_STOP)->EnableWindow(scanning);
  GetDlgItem(IDC_MONITOR_USE)->EnableWindow(!scanning && SelectedRadio() != nullptr);
}

void CMonitorDlg::OnFoundSelChange() { UpdateFinderButtons(); }

void CMonitorDlg::OnUseRadio() {
  const FoundRadio* radio = SelectedRadio();
  if (radio == nullptr || m_finder.Running() || m_pOwner == nullptr) return;
  m_pOwner->UseRadio(radio->baudRate, radio->address);
}
