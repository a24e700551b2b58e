#include "app/radio_finder.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "civ/frame_parts.h"
#include "serial/serial_port.h"

namespace {

constexpr BYTE READ_ID_COMMAND = 0x19;
constexpr BYTE READ_ID_SUB_COMMAND = 0x00;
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
  if (view.shape != varnel::civ::FrameShape::kFrame || view.command() != READ_ID_COMMAND) return std::nullopt;
  const auto data = view.data();
  if (data.size() != 2 || data[0] != READ_ID_SUB_COMMAND) return std::nullopt;
  return data[1];
}

bool InBaudList(int baudRate) {
  const auto listed = std::span(CRadioFinder::SPEEDS).first(CRadioFinder::LISTED_SPEEDS);
  return std::ranges::find(listed, baudRate) != listed.end();
}

std::string RadioText(const FoundRadio& radio) {
  const auto model = varnel::civ::ModelName(radio.modelId);
  return std::to_string(radio.baudRate) + " baud: " + std::string(model ? *model : "modello sconosciuto") +
         " (ID " + HexByte(radio.modelId) + ") all'indirizzo " + HexByte(radio.address) +
         (radio.echo ? ", con eco" : ", senza eco");
}

}  // namespace

std::chrono::milliseconds CRadioFinder::ListenTime(int baudRate) {
  return ANSWER_TIME + std::chrono::milliseconds(EXCHANGE_BITS * 1000 / baudRate + 1);
}

CRadioFinder::~CRadioFinder() { ClosePort(); }

void CRadioFinder::Start(CWnd* window, const LineChoice& line) {
  m_pWindow = window;
  m_line = line;
  m_speed = -1;
  m_portFailed = false;
  m_found.clear();
}

bool CRadioFinder::TryNextSpeed() {
  if (m_speed + 1 >= static_cast<int>(std::size(SPEEDS))) return false;
  ++m_speed;
  LineChoice line = m_line;
  line.baudRate = Speed();
  m_pOpening = new PortOpening{.port = new CSerialPort,
                               .notifyWnd = m_pWindow,
                               .line = line,
                               .doneWindow = m_pWindow->GetSafeHwnd(),
                               .doneMessage = UM_FINDER_PORT_OPENED};
  m_openingThread = ::CreateThread(nullptr, 0, &OpenPortThread, m_pOpening, 0, nullptr);
  if (m_openingThread == nullptr)
    OpenPortThread(m_pOpening);  // no thread to spare: opened here, told all the same
  return true;
}

CRadioFinder::Opening CRadioFinder::PortOpened(std::vector<FinderReport>& reports) {
  // The message may come from an opening given up on since.
  if (m_pOpening == nullptr || !m_pOpening->done.load()) return Opening::kPending;
  PortOpening* const opening = std::exchange(m_pOpening, nullptr);
  EndOpeningThread();
  const bool opened = opening->opened;
  CSerialPort* const port = opening->port;
  std::string reason = opening->errorText.GetString();
  opening->LetGo();
  if (!opened) {
    delete port;
    std::ranges::replace(reason, '\n', ' ');
    reports.push_back({std::to_string(Speed()) + " baud: " + reason, std::nullopt});
    m_portFailed = true;  // and the scan ends: the next speed would fail alike
    return Opening::kFailed;
  }
  m_pPort = port;
  m_pPort->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, m_pPort);
  // The listening time is the timeout: what is still incomplete when it ends
  // is handed out as it is.
  m_classifier.emplace(std::chrono::milliseconds::zero());
  m_entries.clear();
  return Opening::kOpened;
}

void CRadioFinder::SendReadId() {
  if (m_pPort != nullptr) m_pPort->RequestSend(READ_ID, static_cast<int>(std::size(READ_ID)));
}

void CRadioFinder::Observe(const TappedRun& run) {
  if (!m_classifier) return;
  const std::span<const std::uint8_t> bytes(run.bytes.data(), run.bytes.size());
  if (run.written)
    m_classifier->Written(bytes, run.time.at, run.time.wallMs, m_entries);
  else
    m_classifier->Received(bytes, run.time.at, run.time.wallMs, m_entries);
}

void CRadioFinder::EndSpeed(std::vector<FinderReport>& reports) {
  ClosePort();
  if (!m_classifier) return;
  const TapTime now = TapTime::Now();
  m_classifier->TimePassed(now.at, now.wallMs, m_entries);
  m_classifier.reset();

  bool echo = false;
  bool unreadable = false;
  std::vector<FoundRadio> answered;
  for (const varnel::civ::TrafficEntry& entry : m_entries) {
    if (entry.kind == varnel::civ::EntryKind::kEcho) echo = true;
    if (entry.kind == varnel::civ::EntryKind::kStray) unreadable = true;
    if (const auto modelId = ReadIdAnswer(entry)) answered.push_back({Speed(), *entry.from, *modelId, false});
  }
  for (FoundRadio& radio : answered) {
    radio.echo = echo;
    const bool heardAtAListedSpeed = std::ranges::any_of(m_found, [&](const FoundRadio& found) {
      return found.address == radio.address && InBaudList(found.baudRate);
    });
    m_found.push_back(radio);
    if (InBaudList(radio.baudRate)) {
      reports.push_back({RadioText(radio), radio});
    } else if (!heardAtAListedSpeed) {
      // The baud list cannot reach it: the radio's setting has to change.
      reports.push_back({RadioText(radio) + " - risponde solo a " + std::to_string(radio.baudRate) +
                             " baud: impostare la porta CI-V della radio a 19200",
                         std::nullopt});
    }
  }
  if (answered.empty() && unreadable)
    reports.push_back(
        {std::to_string(Speed()) + " baud: dati illeggibili: velocit\xE0 diversa?", std::nullopt});
}

void CRadioFinder::Finish(bool stopped, std::vector<FinderReport>& reports) {
  const bool allTried =
      !m_portFailed && m_pPort == nullptr && m_speed + 1 == static_cast<int>(std::size(SPEEDS));
  ClosePort();
  m_classifier.reset();
  if (stopped)
    reports.push_back({"ricerca interrotta", std::nullopt});
  else if (allTried && m_found.empty())
    reports.push_back({"nessuna radio trovata", std::nullopt});
  m_pWindow = nullptr;
}

void CRadioFinder::DiscardFrame(int slot, int length) {
  if (m_pPort == nullptr) return;
  BYTE frame[FRAME_SLOT_SIZE];
  TakeFrame(m_pPort->m_frames, slot, length, frame);
}

void CRadioFinder::ClosePort() {
  if (m_pOpening != nullptr) {
    // The device is free only once the opening has ended: waiting for it
    // (at once for a local line, bounded for a network port) keeps the next
    // open, the scan's or "Connetti"'s, from finding it still held.
    EndOpeningThread();
    PortOpening* const opening = std::exchange(m_pOpening, nullptr);
    delete opening->port;
    opening->LetGo();
  }
  if (m_pPort != nullptr)
    ClosePortAndWorker(m_pPort, m_pWindow != nullptr ? m_pWindow->GetSafeHwnd() : nullptr);
}

void CRadioFinder::EndOpeningThread() {
  if (m_openingThread == nullptr) return;
  ::WaitForSingleObject(m_openingThread, INFINITE);
  ::CloseHandle(std::exchange(m_openingThread, nullptr));
}
