// CMonitorDlg: the monitor window beside the main dialog. One line per frame
// that crossed the line (what Varnel wrote and every run it read, cut into
// frames), with its time, who to whom, its kind and its meaning; the lines
// can be copied, saved and cleared. Modeless: it can be open or closed at
// any time, and what it does never touches the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "civ/civ.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"
#include "serial/traffic_tap.h"

class CMonitorDlg : public CDialogEx {
 public:
  // The log keeps at most this many entries; the oldest go first.
  static constexpr int MAX_ENTRIES = 100000;

  CMonitorDlg();
  ~CMonitorDlg() override;

  // Opens the window beside `owner`, or brings it forward when it is open.
  void Open(CWnd* owner);
  bool IsOpen() const { return m_hWnd != nullptr; }
  void Close();

  // The port whose traffic is shown while the window is open; null while
  // none is connected. What the previous port had handed over is shown first.
  void SetTap(CTrafficTap* tap);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}  // Enter does not close the monitor
  void OnCancel() override { Close(); }

  afx_msg LRESULT OnTraffic(WPARAM, LPARAM);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnSize(UINT type, int width, int height);
  afx_msg void OnDestroy();
  afx_msg void OnCopy();
  afx_msg void OnSave();
  afx_msg void OnClear();
  afx_msg void OnCommandChosen();

  DECLARE_MESSAGE_MAP()

 private:
  void Listen(HWND window);
  // Takes what the tap handed over and adds its entries.
  void Drain();
  void Show(const std::vector<varnel::civ::TrafficEntry>& entries);
  // Wakes the window when the classifier next has an entry due ("no reply").
  void ScheduleDeadline();
  void ShowDropped();
  CString SelectedLines() const;

  CTrafficTap* m_pTap = nullptr;
  std::optional<varnel::civ::TrafficClassifier> m_classifier;
  std::vector<TappedRun> m_runs;  // reused by every drain
  std::chrono::steady_clock::time_point m_lastDrain;
  bool m_drainDue = false;  // the drain timer runs
  std::uint64_t m_droppedEntries = 0;
  std::uint64_t m_droppedBytes = 0;
  // The client area and the controls' places as created (the log first, then
  // BOTTOM_ROW): the layout keeps their distances from the edges.
  RECT m_initialClient{};
  std::vector<RECT> m_initialPlaces;
  const std::vector<varnel::civ::NamedCommand> m_namedCommands;  // the "Comando" list
  CListBox m_log;
  CComboBox m_commands;
};
