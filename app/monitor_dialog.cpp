/*
 * Runs the modeless monitor window. Once created, it listens to the port session, the radio finder
 * and the history's record, copies new traffic entries from the session's history into the log
 * list box, and shows the finder's reports and scan state. Traffic notices are throttled:
 * OnTraffic either drains at once or arms a one-shot drain timer, and a deadline timer wakes the
 * window when the history next has an entry due. OnDestroy undoes every registration, timer and
 * control handle, so a later Open can create the window again. OnSize moves each anchored control
 * by how much the client area differs from its size at creation.
 */
#include "app/monitor_dialog.h"

#include "app/window_placement.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "framework/ui/message_box.h"
#include "res/resource.h"

BEGIN_MESSAGE_MAP(CMonitorDlg, CDialogEx)
ON_MESSAGE(UM_PORT_TRAFFIC, &CMonitorDlg::OnTraffic)
ON_MESSAGE(UM_SESSION_STATE, &CMonitorDlg::OnSessionState)
ON_MESSAGE(UM_FINDER_CHANGED, &CMonitorDlg::OnFinderChanged)
ON_WM_TIMER()
ON_WM_SIZE()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_MONITOR_COPY, &CMonitorDlg::OnCopy)
ON_BN_CLICKED(IDC_MONITOR_SAVE, &CMonitorDlg::OnSave)
ON_BN_CLICKED(IDC_MONITOR_CLEAR, &CMonitorDlg::OnClear)
ON_CBN_SELCHANGE(IDC_MONITOR_COMMANDS, &CMonitorDlg::OnCommandChosen)
ON_BN_CLICKED(IDC_MONITOR_FIND, &CMonitorDlg::OnFind)
ON_BN_CLICKED(IDC_MONITOR_STOP, &CMonitorDlg::OnStopFind)
ON_BN_CLICKED(IDC_MONITOR_USE, &CMonitorDlg::OnUseRadio)
ON_CONTROL(LBN_SELCHANGE, IDC_MONITOR_FOUND, &CMonitorDlg::OnFoundSelChange)
END_MESSAGE_MAP()

namespace {

// Timer ids. Both timers fire once, because OnTimer kills the timer that fired before it drains.
constexpr UINT_PTR DEADLINE_TIMER = 1;
constexpr UINT_PTR DRAIN_TIMER = 2;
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
// ANCHORS and m_initialPlaces share one order, so OnSize reads a control's rule and its first
// place at the same index.
struct Anchor {
  int id;
  Follow follow;
};
// A control listed here follows resizing with no other change, because OnInitDialog records its
// place by walking this same array.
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

// A control's place in its dialog's client area.
RECT PlaceInDialog(HWND dialog, HWND control) {
  RECT place{};
  ::GetWindowRect(control, &place);
  // GetWindowRect gives screen coordinates. Converting both corners gives the client coordinates
  // that MoveWindow needs for a child window.
  POINT corners[2] = {{place.left, place.top}, {place.right, place.bottom}};
  for (POINT& corner : corners) ::ScreenToClient(dialog, &corner);
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// Moves the rectangle without changing its width or height.
void Shift(RECT& place, int dx, int dy) {
  place.left += dx;
  place.right += dx;
  place.top += dy;
  place.bottom += dy;
}

}  // namespace

// The named commands are read once here. The "Comando" items are added in this order, and
// OnCommandChosen maps a selection index back to this vector.
CMonitorDlg::CMonitorDlg(CPortSession& session, CRadioFinder& finder)
    : CDialogEx(IDD_MONITOR_DIALOG, nullptr),
      m_session(session),
      m_finder(finder),
      m_namedCommands(varnel::civ::NamedCommands()) {}

CMonitorDlg::~CMonitorDlg() { Close(); }

// A second Open only brings the existing window forward. Otherwise the window is created at its
// own size, and then only its position is chosen.
void CMonitorDlg::Open(CWnd* owner) {
  if (IsOpen()) {
    if (IsIconic()) ShowWindow(SW_RESTORE);
    SetForegroundWindow();
    return;
  }
  if (!Create(IDD_MONITOR_DIALOG, owner)) return;
  RECT ownerPlace{};
  RECT place{};
  RECT work{};
  ::GetWindowRect(owner->GetSafeHwnd(), &ownerPlace);
  ::GetWindowRect(m_hWnd, &place);
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const RECT beside = PlaceBeside(ownerPlace, place.right - place.left, place.bottom - place.top, work);
  ::SetWindowPos(m_hWnd, HWND_TOP, beside.left, beside.top, beside.right - beside.left,
                 beside.bottom - beside.top, SWP_NOZORDER);
  // DM_REPOSITION moves a dialog back inside the display when part of it lies off screen.
  SendMessage(DM_REPOSITION);
  ShowWindow(SW_SHOW);
  SetForegroundWindow();
}

void CMonitorDlg::Close() { DestroyWindow(); }

void CMonitorDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MONITOR_LOG, m_log);
  DDX_Control(pDX, IDC_MONITOR_COMMANDS, m_commands);
  DDX_Control(pDX, IDC_MONITOR_FOUND, m_found);
}

BOOL CMonitorDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  // Tab stops, in dialog units, set where each column of an entry line begins.
  m_log.SetTabStops(static_cast<int>(std::size(COLUMN_STOPS)), COLUMN_STOPS);
  for (const varnel::civ::NamedCommand& named : m_namedCommands) {
    const std::string item = named.name + " (" + named.command + ")";
    m_commands.AddString(WindowText(item));
  }

  // These are taken before any resize, so OnSize measures every change against the size the window
  // had at creation.
  GetClientRect(&m_initialClient);
  m_initialPlaces.clear();
  for (const Anchor& anchor : ANCHORS)
    m_initialPlaces.push_back(PlaceInDialog(m_hWnd, ::GetDlgItem(m_hWnd, anchor.id)));

  m_session.AddListener(m_hWnd);
  m_finder.AddListener(m_hWnd);
  // What happened before the window opened is shown first.
  m_nextEntry = 0;
  // The record is given this window as its listener; OnDestroy passes nullptr to undo this.
  m_session.Traffic().Record().Listen(m_hWnd);
  // Existing entries and the finder's current state are shown right away instead of waiting for
  // the first notice.
  ShowNewEntries();
  ShowFinder();
  return TRUE;
}

void CMonitorDlg::OnDestroy() {
  // The scan shows only here: closing the window that shows it stops it.
  m_finder.Stop();
  ::KillTimer(m_hWnd, DEADLINE_TIMER);
  ::KillTimer(m_hWnd, DRAIN_TIMER);
  // Clearing the flag matters: with the drain timer already killed, a flag left true would make
  // OnTraffic ignore every notice after the window is created again.
  m_drainDue = false;
  m_session.Traffic().Record().Listen(nullptr);
  m_session.RemoveListener(m_hWnd);
  m_finder.RemoveListener(m_hWnd);
  // The controls go with the window; the next Create attaches the new ones.
  m_log.m_hWnd = nullptr;
  m_commands.m_hWnd = nullptr;
  m_found.m_hWnd = nullptr;
  // With no places recorded, OnSize does nothing until the next OnInitDialog.
  m_initialPlaces.clear();
  Default();
}

LRESULT CMonitorDlg::OnTraffic(WPARAM, LPARAM) {
  // A drain is already scheduled, and it takes everything that arrived in the meantime, so this
  // notice needs nothing more. For example, a notice 30 ms after the last drain arms the timer for
  // 70 ms, and later notices return here until it fires.
  if (m_drainDue) return 0;
  const auto since = std::chrono::steady_clock::now() - m_lastDrain;
  if (since >= DRAIN_INTERVAL) {
    ShowNewEntries();
  } else {
    m_drainDue = true;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(DRAIN_INTERVAL - since).count();
    ::SetTimer(m_hWnd, DRAIN_TIMER, static_cast<UINT>(wait), nullptr);
  }
  return 0;
}

// The timer is killed first, so it runs only once. ShowNewEntries then rearms the deadline timer
// if it is needed.
void CMonitorDlg::OnTimer(UINT_PTR id) {
  ::KillTimer(m_hWnd, id);
  if (id == DRAIN_TIMER || id == DEADLINE_TIMER) ShowNewEntries();
}

void CMonitorDlg::ShowNewEntries() {
  ::KillTimer(m_hWnd, DRAIN_TIMER);
  // This drain covers whatever the pending drain timer was waiting for, so the timer and its flag
  // are reset here.
  m_drainDue = false;
  m_lastDrain = std::chrono::steady_clock::now();
  CTrafficHistory& traffic = m_session.Traffic();
  // The history is updated to now before it is read, so entries that have come due are among those
  // shown.
  traffic.Update(TapTime::Now());
  // Entries numbered below First are no longer in the history, whether dropped or cleared, so they
  // are skipped.
  m_nextEntry = std::max(m_nextEntry, traffic.First());
  if (m_nextEntry < traffic.End()) {
    // The log follows the newest entry while its end is in view; a user
    // reading further up keeps the place.
    const int before = m_log.GetCount();
    RECT client{};
    m_log.GetClientRect(&client);
    // For example, a client area 200 px high with 16 px rows gives 12 rows. With the top at index
    // 88 and 100 items, 88 + 12 >= 100, so the log keeps following the end.
    const int rowsInView = std::max(1, static_cast<int>(client.bottom) / std::max(1, m_log.GetItemHeight()));
    const bool followEnd = m_log.GetTopIndex() + rowsInView >= before;

    for (; m_nextEntry < traffic.End(); ++m_nextEntry)
      m_log.AddString(WindowText(varnel::civ::EntryLine(traffic.At(m_nextEntry))));
    int count = m_log.GetCount();
    if (count > MAX_ENTRIES) {
      // The oldest lines are at the top, so index 0 is deleted once for each line over
      // MAX_ENTRIES.
      for (int excess = count - MAX_ENTRIES; excess > 0; --excess) m_log.DeleteString(0);
      count = MAX_ENTRIES;
    }
    if (followEnd) m_log.SetTopIndex(count - 1);
  }
  // The dropped count and the deadline are refreshed on every drain, even when no entry was added.
  ShowDropped();
  ScheduleDeadline();
}

void CMonitorDlg::ScheduleDeadline() {
  const auto deadline = m_session.Traffic().NextDeadline();
  if (!deadline) {
    ::KillTimer(m_hWnd, DEADLINE_TIMER);
    return;
  }
  // The wait is rounded up and is at least 1 ms: a deadline 2.3 ms away gives 3 ms, and one
  // already past gives 1 ms. Calling SetTimer with the same id replaces the earlier timer.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  ::SetTimer(m_hWnd, DEADLINE_TIMER, static_cast<UINT>(std::max<std::int64_t>(wait, 1)), nullptr);
}

void CMonitorDlg::ShowDropped() {
  CString text;
  // When nothing was dropped, the text stays empty, which clears the label.
  if (const std::uint64_t dropped = m_session.Traffic().Dropped(); dropped != 0)
    text.Format("Scartate le %llu voci più vecchie (al massimo %d)", static_cast<unsigned long long>(dropped),
                MAX_ENTRIES);
  ::SetDlgItemTextA(m_hWnd, IDC_MONITOR_DROPPED, WindowText(text.GetString()));
}

void CMonitorDlg::OnSize(UINT type, int width, int height) {
  // A minimized window reports a zero size, which would collapse every control. The empty check
  // covers the time before OnInitDialog and after OnDestroy.
  if (type == SIZE_MINIMIZED || m_initialPlaces.empty()) return;
  const int dx = width - (m_initialClient.right - m_initialClient.left);
  const int dy = height - (m_initialClient.bottom - m_initialClient.top);
  for (std::size_t i = 0; i < std::size(ANCHORS); ++i) {
    RECT place = m_initialPlaces[i];
    switch (ANCHORS[i].follow) {
      case Follow::kGrow:
        // For example, a window 100 px wider and 50 px taller grows the log by 100 by 50 and
        // shifts the bottom-right buttons by 100 and 50. The max keeps the width and height from
        // going negative when the window is smaller than at creation.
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
  // The vector is trimmed to the count that GetSelItems actually filled. A negative result gives
  // an empty selection.
  selected.resize(static_cast<std::size_t>(
      std::max(0, m_log.GetSelItems(static_cast<int>(selected.size()), selected.data()))));
  CString lines;
  CString line;
  for (int index : selected) {
    m_log.GetText(index, line);
    lines += line;
    // Each line ends with CRLF, including the last one.
    lines += "\r\n";
  }
  return lines;
}

void CMonitorDlg::OnCopy() {
  const CString lines = SelectedLines();
  if (lines.IsEmpty() || !::OpenClipboard(m_hWnd)) return;
  ::EmptyClipboard();
  // CF_TEXT needs movable global memory that holds the text plus its NUL terminator, hence the +
  // 1.
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(lines.GetLength()) + 1);
  if (block != nullptr) {
    std::copy_n(lines.GetString(), lines.GetLength() + 1, static_cast<char*>(::GlobalLock(block)));
    ::GlobalUnlock(block);
    // Once SetClipboardData succeeds, the clipboard owns the block. Only on failure is the block
    // freed here.
    if (::SetClipboardData(CF_TEXT, block) == nullptr) ::GlobalFree(block);
  }
  ::CloseClipboard();
}

void CMonitorDlg::OnSave() {
  // The buffer starts with the suggested file name and receives the path the user chose.
  char path[1024] = "monitor-civ.txt";
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hWnd;
  // Each filter is a description and a pattern, each ending in a NUL, and the list ends with an
  // extra NUL.
  dialog.lpstrFilter = "File di testo (*.txt)\0*.txt\0Tutti i file (*.*)\0*.*\0";
  dialog.lpstrFile = path;
  dialog.nMaxFile = sizeof path;
  dialog.lpstrDefExt = "txt";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetSaveFileNameA(&dialog)) return;

  // The entries themselves, in UTF-8, as an editor or a spreadsheet reads
  // them: the log's lines are the same texts in the window's code page.
  const CTrafficHistory& traffic = m_session.Traffic();
  std::ofstream file(path, std::ios::binary);
  file << varnel::civ::EntryHeader() << '\n';
  for (std::uint64_t number = traffic.First(); number < traffic.End(); ++number)
    file << varnel::civ::EntryLine(traffic.At(number)) << '\n';
  file.close();
  // Checking the stream after close catches a file that failed to open as well as a failed write.
  if (!file) {
    CString message;
    message.Format("Impossibile salvare il monitor in %s", path);
    AfxMessageBox(message, MB_ICONERROR);
  }
}

void CMonitorDlg::OnClear() {
  m_session.Traffic().Clear();
  // Setting the next entry to End keeps cleared entries from coming back in the next drain.
  m_nextEntry = m_session.Traffic().End();
  m_log.ResetContent();
  ShowDropped();
}

void CMonitorDlg::OnCommandChosen() {
  const int chosen = m_commands.GetCurSel();
  // This range check also rejects -1, which is what an empty selection gives.
  if (chosen < 0 || chosen >= static_cast<int>(m_namedCommands.size())) return;
  m_session.SuggestCommand(m_namedCommands[static_cast<std::size_t>(chosen)].command);
}

void CMonitorDlg::OnFind() {
  // The old results are cleared only when a new scan actually starts.
  if (m_finder.Start()) m_found.ResetContent();
  UpdateFinderButtons();
}

void CMonitorDlg::OnStopFind() { m_finder.Stop(); }

LRESULT CMonitorDlg::OnSessionState(WPARAM, LPARAM) {
  UpdateFinderButtons();
  return 0;
}

LRESULT CMonitorDlg::OnFinderChanged(WPARAM, LPARAM) {
  ShowFinder();
  return 0;
}

void CMonitorDlg::ShowFinder() {
  const std::vector<FinderReport>& reports = m_finder.Reports();
  const int shown = m_found.GetCount();
  // Reports are only ever appended to the list. If the list holds more items than there are
  // reports, the reports were started over, so the list is refilled. For example, 5 shown against
  // 3 reports resets the list and then adds 3.
  if (shown > static_cast<int>(reports.size())) m_found.ResetContent();
  for (auto i = static_cast<std::size_t>(m_found.GetCount()); i < reports.size(); ++i)
    m_found.AddString(WindowText(reports[i].text));
  CString state;
  if (m_finder.Running() && m_finder.OnTheNetwork()) {
    state = "Ricerca in rete…";
  } else if (m_finder.Running()) {
    state.Format("Ricerca a %d baud…", m_finder.Speed());
  } else if (SelectedRadio() == nullptr) {
    // The scan has ended: the first radio found is selected, ready for "Usa".
    const auto usable =
        std::ranges::find_if(reports, [](const FinderReport& report) { return report.usable.has_value(); });
    if (usable != reports.end())
      m_found.SendMessage(LB_SETSEL, TRUE, static_cast<LPARAM>(usable - reports.begin()));
  }
  ::SetDlgItemTextA(m_hWnd, IDC_MONITOR_FIND_STATE, WindowText(state.GetString()));
  UpdateFinderButtons();
}

// Selected indices that fall past the reports, or that point to reports without a usable radio,
// are passed over.
const FoundRadio* CMonitorDlg::SelectedRadio() const {
  const std::vector<FinderReport>& reports = m_finder.Reports();
  std::vector<int> selected(static_cast<std::size_t>(std::max(0, m_found.GetSelCount())));
  selected.resize(static_cast<std::size_t>(
      std::max(0, m_found.GetSelItems(static_cast<int>(selected.size()), selected.data()))));
  for (int index : selected) {
    if (index < static_cast<int>(reports.size()) && reports[static_cast<std::size_t>(index)].usable)
      return &*reports[static_cast<std::size_t>(index)].usable;
  }
  return nullptr;
}

void CMonitorDlg::UpdateFinderButtons() {
  const bool scanning = m_finder.Running();
  // Searching is offered only while the port is closed. "Usa" needs a finished scan and a usable
  // selection.
  GetDlgItem(IDC_MONITOR_FIND)->EnableWindow(m_session.State() == PortState::kClosed);
  GetDlgItem(IDC_MONITOR_STOP)->EnableWindow(scanning);
  GetDlgItem(IDC_MONITOR_USE)->EnableWindow(!scanning && SelectedRadio() != nullptr);
}

void CMonitorDlg::OnFoundSelChange() { UpdateFinderButtons(); }

void CMonitorDlg::OnUseRadio() {
  // The finder passes the radio on to its listeners. The main window is one of them, and it fills
  // its own fields.
  if (const FoundRadio* radio = SelectedRadio()) m_finder.Use(*radio);
}
