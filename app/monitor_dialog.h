// CMonitorDlg: the monitor window beside the main dialog. One line per frame
// that crossed the line (what Varnel wrote and every run it read, cut into
// frames), with its time, who to whom, its kind and its meaning; the lines
// can be copied, saved and cleared. Modeless: it can be open or closed at
// any time, and what it does never touches the connection. While Varnel is
// not connected, "Cerca radio" scans the line for radios (CRadioFinder) and
// shows the scan's exchanges in the log like any other traffic.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/port_session.h"
#include "app/radio_finder.h"
#include "civ/civ.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"
#include "serial/traffic_tap.h"

// What "Cerca radio" needs of the main window.
class CMonitorOwner {
 public:
  // The port and line settings chosen there (the scan sets its own speeds).
  virtual LineChoice ChosenLine() = 0;
  // The scan holds the port from true to false.
  virtual void ScanRunning(bool running) = 0;
  // "Usa": a found radio's speed and address into the main window's fields.
  virtual void UseRadio(int baudRate, BYTE address) = 0;

 protected:
  ~CMonitorOwner() = default;
};

class CMonitorDlg : public CDialogEx {
 public:
  // The log keeps at most this many entries; the oldest go first.
  static constexpr int MAX_ENTRIES = 100000;

  explicit CMonitorDlg(CMonitorOwner* owner);
  ~CMonitorDlg() override;

  // Opens the window beside `owner`, or brings it forward when it is open.
  void Open(CWnd* owner);
  bool IsOpen() const { return m_hWnd != nullptr; }
  void Close();

  // The port whose traffic is shown while the window is open; null while
  // none is connected. What the previous port had handed over is shown first.
  void SetTap(CTrafficTap* tap);
  // Whether the main window holds the port: "Cerca radio" only while it does not.
  void SetConnected(bool connected);
  bool Scanning() const { return m_finder.Running(); }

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
  afx_msg LRESULT OnPortFrame(WPARAM slot, LPARAM length);
  afx_msg LRESULT OnFinderPortOpened(WPARAM, LPARAM);
  afx_msg void OnFind();
  afx_msg void OnStopFind();
  afx_msg void OnUseRadio();
  afx_msg void OnFoundSelChange();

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
  // "Cerca radio": the next speed, the end of the scan, its results.
  void TryNextSpeed();
  void EndScan(bool stopped);
  void AddReports(const std::vector<FinderReport>& reports);
  // The first selected result that "Usa" can take.
  const FoundRadio* SelectedRadio() const;
  void UpdateFinderButtons();

  CMonitorOwner* m_pOwner;
  CTrafficTap* m_pTap = nullptr;
  std::optional<varnel::civ::TrafficClassifier> m_classifier;
  std::vector<TappedRun> m_runs;  // reused by every drain
  std::chrono::steady_clock::time_point m_lastDrain;
  bool m_drainDue = false;  // the drain timer runs
  std::uint64_t m_droppedEntries = 0;
  std::uint64_t m_droppedBytes = 0;
  bool m_connected = false;
  CRadioFinder m_finder;
  std::vector<FinderReport> m_reports;  // the results list's lines
  // The client area and the controls' places as created (as ANCHORS lists
  // them): the layout keeps their distances from the edges.
  RECT m_initialClient{};
  std::vector<RECT> m_initialPlaces;
  const std::vector<varnel::civ::NamedCommand> m_namedCommands;  // the "Comando" list
  CListBox m_log;
  CListBox m_found;
  CComboBox m_commands;
};
