// CRadioFinder: "Cerca radio". Tries one speed after another on the port the
// main window chose: opens it as "Connetti" does, sends the broadcast read ID
// and, when the listening time is over, says what answered. It never waits:
// the window that owns it calls it when its timer falls due and hands it what
// the port's tap brought, so the window stays live and the scan can be
// stopped at any moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/port_session.h"
#include "civ/civ.h"
#include "serial/traffic_tap.h"

class CSerialPort;

// Posted to the scan's window when the port's opening at a speed has ended.
constexpr UINT UM_FINDER_PORT_OPENED = WM_USER + 30;

// A radio that answered the read ID.
struct FoundRadio {
  int baudRate = 0;
  std::uint8_t address = 0;
  std::uint8_t modelId = 0;
  bool echo = false;  // the line gave the command back before the reply
};

// One line of the results.
struct FinderReport {
  std::string text;
  // A radio at a speed the baud list has: what "Usa" puts into the main window.
  std::optional<FoundRadio> usable;
};

class CRadioFinder {
 public:
  // The speeds tried, in turn: the baud list's, likely ones first, then the
  // fast ones the list lacks, which some radios are set to.
  static constexpr int SPEEDS[] = {19200, 9600, 4800, 2400, 1200, 300, 115200, 57600, 38400};
  static constexpr int LISTED_SPEEDS = 6;  // the first SPEEDS, those of the baud list
  // Read ID sent to the broadcast address: every radio on the line answers it.
  static constexpr BYTE READ_ID[] = {0xFE, 0xFE, 0x00, 0xE0, 0x19, 0x00, 0xFD};

  // How long the scan listens at `baudRate`.
  static std::chrono::milliseconds ListenTime(int baudRate);

  CRadioFinder() = default;
  ~CRadioFinder();
  CRadioFinder(const CRadioFinder&) = delete;
  CRadioFinder& operator=(const CRadioFinder&) = delete;

  bool Running() const { return m_pWindow != nullptr; }
  // The speed being tried.
  int Speed() const { return SPEEDS[m_speed]; }
  // The open port at the speed being tried; null between speeds.
  CSerialPort* Port() const { return m_pPort; }

  // Starts a scan on `line` (its speed aside); `window` gets the port's
  // notifications and UM_FINDER_PORT_OPENED.
  void Start(CWnd* window, const LineChoice& line);
  // Begins opening the port at the next speed, on a thread of its own (a
  // network port may take seconds). False when no speed is left.
  bool TryNextSpeed();
  enum class Opening { kPending, kOpened, kFailed };
  // On UM_FINDER_PORT_OPENED: whether the port is open now. A port that
  // cannot be opened ends the scan (a report says why).
  Opening PortOpened(std::vector<FinderReport>& reports);
  // Sends the read ID on the port just opened, once its tap is watched.
  void SendReadId();
  // What the port's tap brought at the speed being tried.
  void Observe(const TappedRun& run);
  // The listening time is over: closes the port and reports what the speed showed.
  void EndSpeed(std::vector<FinderReport>& reports);
  // Ends the scan, closing the port if open; the closing report.
  void Finish(bool stopped, std::vector<FinderReport>& reports);
  // The scan reads the line through the tap; a frame the port's ring announced
  // is taken only to free its slot.
  void DiscardFrame(int slot, int length);

 private:
  void ClosePort();
  // Waits for the opening thread's end (at once when it has told its result).
  void EndOpeningThread();

  CWnd* m_pWindow = nullptr;
  LineChoice m_line;
  int m_speed = -1;  // index into SPEEDS
  bool m_portFailed = false;
  PortOpening* m_pOpening = nullptr;  // while the port is being opened
  HANDLE m_openingThread = nullptr;
  CSerialPort* m_pPort = nullptr;
  // This speed's traffic, cut into frames and classified as the monitor does.
  std::optional<varnel::civ::TrafficClassifier> m_classifier;
  std::vector<varnel::civ::TrafficEntry> m_entries;
  std::vector<FoundRadio> m_found;
};
