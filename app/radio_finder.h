// CRadioFinder: "Cerca radio". A client of the port session: it asks the
// session for the line the main window shows, holds the line in the scanning
// state, and tries one speed after another: opens the port at that speed,
// sends the broadcast read ID and, when the listening time is over, reads
// what the session's traffic history made of the replies. It never waits: its
// own message window gets the opening's end and the listening timer, so the
// windows stay live and the scan can be stopped at any moment. Whoever shows
// the scan listens: UM_FINDER_CHANGED on each new result, speed or end,
// UM_FINDER_USE when a found radio is to be used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/listeners.h"
#include "app/port_session.h"
#include "framework/ui/message_wnd.h"

// A radio that answered the read ID.
struct FoundRadio {
  int baudRate = 0;
  std::uint8_t address = 0;
  std::uint8_t modelId = 0;
  bool echo = false;     // the line gave the command back before the reply
  bool noSpeed = false;  // a radio on the network: its line has no speed to find
};

// One line of the results.
struct FinderReport {
  std::string text;
  // A radio at a speed the baud list has: what "Usa" puts into the main window.
  std::optional<FoundRadio> usable;
};

// Sent to each listening window; no parameters.
constexpr UINT UM_FINDER_CHANGED = WM_USER + 33;
// Sent to each listening window; lParam the radio (const FoundRadio*).
constexpr UINT UM_FINDER_USE = WM_USER + 34;

class CRadioFinder : public CMessageWnd {
 public:
  // The speeds tried, in turn: the baud list's, likely ones first, then the
  // fast ones the list lacks, which some radios are set to.
  static constexpr int SPEEDS[] = {19200, 9600, 4800, 2400, 1200, 300, 115200, 57600, 38400};
  static constexpr int LISTED_SPEEDS = 6;  // the first SPEEDS, those of the baud list

  // How long the scan listens at `baudRate`; on a line without a speed (a
  // radio on the network), how long it listens to its one question.
  static std::chrono::milliseconds ListenTime(int baudRate);
  static constexpr std::chrono::milliseconds NETWORK_LISTEN_TIME{1000};

  explicit CRadioFinder(CPortSession& session);
  ~CRadioFinder() override;

  void AddListener(HWND window) { m_listeners.Add(window); }
  void RemoveListener(HWND window) { m_listeners.Remove(window); }

  bool Running() const { return m_speed >= 0; }
  // The speed being tried, while running.
  int Speed() const { return SPEEDS[m_speed]; }
  // The line being asked has no speed: a radio on the network.
  bool OnTheNetwork() const { return m_noSpeed; }
  const std::vector<FinderReport>& Reports() const { return m_reports; }

  // "Cerca radio": false when the session holds the line already or no line
  // is chosen. The earlier results go.
  bool Start();
  // "Ferma".
  void Stop();
  // "Usa": the listeners take the radio's speed and address.
  void Use(const FoundRadio& radio);

 protected:
  afx_msg LRESULT OnPortOpened(WPARAM, LPARAM);
  afx_msg LRESULT OnSessionState(WPARAM state, LPARAM);
  afx_msg void OnTimer(UINT_PTR id);

  DECLARE_MESSAGE_MAP()

 private:
  // Opens the port at the next speed; ends the scan when none is left.
  void TryNextSpeed();
  // The listening time is over: closes the port and reports what the speed showed.
  void EndSpeed();
  void Finish(bool stopped);

  CPortSession& m_session;
  CListeners m_listeners;
  LineChoice m_line;
  int m_speed = -1;  // index into SPEEDS while running
  bool m_portFailed = false;
  bool m_noSpeed = false;            // the line opened has no speed: one question is all
  std::uint64_t m_speedEntries = 0;  // the first traffic entry of the speed being tried
  std::vector<FoundRadio> m_found;
  std::vector<FinderReport> m_reports;
};
