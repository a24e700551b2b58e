// CMonitorDlg: the monitor window beside the main dialog. One line per frame
// that crossed the line (what Varnel wrote and every run it read, cut into
// frames), with its time, who to whom, its kind and its meaning; the lines
// can be copied, saved and cleared. Modeless, and a client of the port
// session like the main window: it shows the session's traffic history (all
// of it since the port opened, also what came while it was closed) and the
// radio finder's scan, and never touches another window. "Comando" and "Usa"
// are said to the session and the finder, whose listeners take them.
#pragma once

#include <vector>

#include "app/port_session.h"
#include "app/radio_finder.h"
#include "civ/civ.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"

class CMonitorDlg : public CDialogEx {
 public:
  // The log keeps at most this many entries; the oldest go first.
  static constexpr int MAX_ENTRIES = CTrafficHistory::MAX_ENTRIES;

  CMonitorDlg(CPortSession& session, CRadioFinder& finder);
  ~CMonitorDlg() override;

  // Opens the window beside `owner` (where it covers none of it when the
  // screen has room), or brings it forward when it is open.
  void Open(CWnd* owner);
  bool IsOpen() const { return m_hWnd != nullptr; }
  void Close();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}  // Enter does not close the monitor
  void OnCancel() override { Close(); }

  afx_msg LRESULT OnTraffic(WPARAM, LPARAM);
  afx_msg LRESULT OnSessionState(WPARAM, LPARAM);
  afx_msg LRESULT OnFinderChanged(WPARAM, LPARAM);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnSize(UINT type, int width, int height);
  afx_msg void OnDestroy();
  afx_msg void OnCopy();
  afx_msg void OnSave();
  afx_msg void OnClear();
  afx_msg void OnCommandChosen();
  afx_msg void OnFind();
  afx_msg void OnStopFind();
  afx_msg void OnUseRadio();
  afx_msg void OnFoundSelChange();

  DECLARE_MESSAGE_MAP()

 private:
  // Brings the history up to date and adds what the log does not show yet.
  void ShowNewEntries();
  // Wakes the window when the history next has an entry due ("no reply").
  void ScheduleDeadline();
  void ShowDropped();
  CString SelectedLines() const;
  void ShowFinder();
  // The first selected result that "Usa" can take.
  const FoundRadio* SelectedRadio() const;
  void UpdateFinderButtons();

  CPortSession& m_session;
  CRadioFinder& m_finder;
  std::uint64_t m_nextEntry = 0;  // the first history entry the log does not show yet
  std::chrono::steady_clock::time_point m_lastDrain;
  bool m_drainDue = false;  // the drain timer runs
  // The client area and the controls' places as created (as ANCHORS lists
  // them): the layout keeps their distances from the edges.
  RECT m_initialClient{};
  std::vector<RECT> m_initialPlaces;
  const std::vector<varnel::civ::NamedCommand> m_namedCommands;  // the "Comando" list
  CListBox m_log;
  CListBox m_found;
  CComboBox m_commands;
};
