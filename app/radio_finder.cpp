#include "app/radio_finder.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "civ/frame_parts.h"
#include "frame/civ_bytes.h"

namespace {

// Posted to the finder's window when the port's opening at a speed has ended.
constexpr UINT UM_FINDER_PORT_OPENED = WM_USER + 30;
// The listening time at the speed being tried is over.
constexpr UINT_PTR LISTEN_TIMER = 1;

// Read ID sent to the broadcast address: every radio on the line answers it.
constexpr BYTE READ_ID[] = {FRAME_PREAMBLE,
                            FRAME_PREAMBLE,
                            CIV_BROADCAST_ADDRESS,
                            CIV_CONTROLLER_ADDRESS,
                            CIV_READ_ID_COMMAND,
                            CIV_READ_ID_SUB_COMMAND,
                            FRAME_END};

// A radio answers within a few tens of milliseconds; the rest is room for a
// busy computer.
constexpr std::chrono::milliseconds ANSWER_TIME(300);
// The command, its echo and the reply (7 + 7 + 8 bytes), each byte at most 12
// bits on the line (start, 8 data, parity, 2 stop).
constexpr int EXCHANGE_BITS = (7 + 7 + 8) * 12;

std::string HexByte(std::uint8_t byte) { return varnel::civ::HexText(std::span(&byte, 1)) + "h"; }

// The model ID a read-ID reply carries: FE FE E0 <radio> 19 00 <ID> FD.
std::optional<std::uint8_t> ReadIdAnswer(const varnel::civ::TrafficEntry& entry) {
  if (entry.kind != varnel::civ::EntryKind::kReply) return std::nullopt;
  const varnel::civ::FrameView view = varnel::civ::ViewFrame(entry.bytes);
  if (view.shape != varnel::civ::FrameShape::kFrame || view.command() != CIV_READ_ID_COMMAND)
    return std::nullopt;
  const auto data = view.data();
  if (data.size() != 2 || data[0] != CIV_READ_ID_SUB_COMMAND) return std::nullopt;
  return data[1];
}

bool InBaudList(int baudRate) {
  const auto listed = std::span(CRadioFinder::SPEEDS).first(CRadioFinder::LISTED_SPEEDS);
  return std::ranges::find(listed, baudRate) != listed.end();
}

// Where a result was heard: at a speed, or on the network.
std::string SpeedText(int baudRate, bool noSpeed) {
  return noSpeed ? std::string("in rete") : std::to_string(baudRate) + " baud";
}

std::string RadioText(const FoundRadio& radio) {
  const auto model = varnel::civ::ModelName(radio.modelId);
  return SpeedText(radio.baudRate, radio.noSpeed) + ": " +
         std::string(model ? *model : "modello sconosciuto") + " (ID " + HexByte(radio.modelId) +
         ") all'indirizzo " + HexByte(radio.address) + (radio.echo ? ", con eco" : ", senza eco");
}

}  // namespace

BEGIN_MESSAGE_MAP(CRadioFinder, CMessageWnd)
ON_MESSAGE(UM_FINDER_PORT_OPENED, &CRadioFinder::OnPortOpened)
ON_MESSAGE(UM_SESSION_STATE, &CRadioFinder::OnSessionState)
ON_WM_TIMER()
END_MESSAGE_MAP()

std::chrono::milliseconds CRadioFinder::ListenTime(int baudRate) {
  return ANSWER_TIME + std::chrono::milliseconds(EXCHANGE_BITS * 1000 / baudRate + 1);
}

CRadioFinder::CRadioFinder(CPortSession& session) : m_session(session) {
  CreateMessageWindow();
  m_session.AddListener(m_hWnd);
}

CRadioFinder::~CRadioFinder() {
  m_session.RemoveListener(m_hWnd);
  if (Running()) m_session.EndScan();
}

bool CRadioFinder::Start() {
  if (Running()) return false;
  const std::optional<LineChoice> line = m_session.ChosenLine();
  if (!line || !m_session.BeginScan()) return false;
  m_line = *line;
  m_portFailed = false;
  m_noSpeed = false;
  m_found.clear();
  m_reports.clear();
  TryNextSpeed();
  return true;
}

void CRadioFinder::Stop() {
  if (Running()) Finish(true);
}

void CRadioFinder::Use(const FoundRadio& radio) {
  if (!Running()) m_listeners.Send(UM_FINDER_USE, 0, reinterpret_cast<LPARAM>(&radio));
}

void CRadioFinder::TryNextSpeed() {
  if (m_speed + 1 >= static_cast<int>(std::size(SPEEDS))) {
    Finish(false);
    return;
  }
  ++m_speed;
  LineChoice line = m_line;
  line.baudRate = Speed();
  m_session.OpenForScan(line, m_hWnd, UM_FINDER_PORT_OPENED);
  m_listeners.Send(UM_FINDER_CHANGED, 0, 0);
}

LRESULT CRadioFinder::OnPortOpened(WPARAM, LPARAM) {
  if (!Running()) return 0;
  std::string error;
  switch (m_session.ScanOpened(error)) {
    case CPortSession::ScanOpening::kPending:
      break;
    case CPortSession::ScanOpening::kFailed:
      std::ranges::replace(error, '\n', ' ');
      m_reports.push_back({SpeedText(Speed(), m_noSpeed) + ": " + error, std::nullopt});
      m_portFailed = true;  // and the scan ends: the next speed would fail alike
      Finish(false);
      break;
    case CPortSession::ScanOpening::kOpened: {
      m_noSpeed = !m_session.ScanLineHasSpeeds();
      m_session.Traffic().Update(TapTime::Now());
      m_speedEntries = m_session.Traffic().End();
      m_session.Send(READ_ID, static_cast<int>(std::size(READ_ID)));
      const auto listen = m_noSpeed ? NETWORK_LISTEN_TIME : ListenTime(Speed());
      ::SetTimer(m_hWnd, LISTEN_TIMER, static_cast<UINT>(listen.count()), nullptr);
      m_listeners.Send(UM_FINDER_CHANGED, 0, 0);
      break;
    }
  }
  return 0;
}

void CRadioFinder::OnTimer(UINT_PTR id) {
  ::KillTimer(m_hWnd, id);
  if (id != LISTEN_TIMER || !Running()) return;
  EndSpeed();
  if (m_noSpeed)
    Finish(false);
  else
    TryNextSpeed();
}

// The session left the scan without the finder (the program ends).
LRESULT CRadioFinder::OnSessionState(WPARAM state, LPARAM) {
  if (Running() && static_cast<PortState>(state) != PortState::kScanning) {
    ::KillTimer(m_hWnd, LISTEN_TIMER);
    m_speed = -1;
    m_listeners.Send(UM_FINDER_CHANGED, 0, 0);
  }
  return 0;
}

void CRadioFinder::EndSpeed() {
  // The port's close hands out what was still incomplete as it is.
  m_session.CloseScanPort();
  CTrafficHistory& traffic = m_session.Traffic();
  traffic.Update(TapTime::Now());
  bool echo = false;
  bool unreadable = false;
  std::vector<FoundRadio> answered;
  for (std::uint64_t number = std::max(m_speedEntries, traffic.First()); number < traffic.End(); ++number) {
    const varnel::civ::TrafficEntry& entry = traffic.At(number);
    if (entry.kind == varnel::civ::EntryKind::kEcho) echo = true;
    if (entry.kind == varnel::civ::EntryKind::kStray) unreadable = true;
    if (const auto modelId = ReadIdAnswer(entry))
      answered.push_back({Speed(), *entry.from, *modelId, false, m_noSpeed});
  }
  for (FoundRadio& radio : answered) {
    radio.echo = echo;
    const bool heardAtAListedSpeed = std::ranges::any_of(m_found, [&](const FoundRadio& found) {
      return found.address == radio.address && InBaudList(found.baudRate);
    });
    m_found.push_back(radio);
    if (InBaudList(radio.baudRate)) {
      m_reports.push_back({RadioText(radio), radio});
    } else if (!heardAtAListedSpeed) {
      // The baud list cannot reach it: the radio's setting has to change.
      m_reports.push_back({RadioText(radio) + " - risponde solo a " + std::to_string(radio.baudRate) +
                               " baud: impostare la porta CI-V della radio a 19200",
                           std::nullopt});
    }
  }
  if (answered.empty() && unreadable)
    m_reports.push_back(
        {SpeedText(Speed(), m_noSpeed) + ": dati illeggibili" + (m_noSpeed ? "" : ": velocità diversa?"),
         std::nullopt});
}

void CRadioFinder::Finish(bool stopped) {
  ::KillTimer(m_hWnd, LISTEN_TIMER);
  const bool allTried = !m_portFailed && (m_noSpeed || m_speed + 1 >= static_cast<int>(std::size(SPEEDS)));
  m_speed = -1;  // before the session's state change comes back here
  m_session.EndScan();
  if (stopped)
    m_reports.push_back({"ricerca interrotta", std::nullopt});
  else if (allTried && m_found.empty())
    m_reports.push_back({"nessuna radio trovata", std::nullopt});
  m_listeners.Send(UM_FINDER_CHANGED, 0, 0);
}
