/*
 * Plays the radio's side of a CI-V line: Receive feeds each byte to the frame parser, and each
 * completed frame goes to HandleFrame, which echoes it when asked and drops frames meant for
 * another address. For the rest it runs Execute, which dispatches on the command byte to handlers
 * over the shared state (two VFOs, the selected index, split, PTT and two levels). Each handler
 * either sends its own answer, reports acceptance or refusal for HandleFrame to acknowledge, or
 * stays silent for the transceive forms. HandleFrame then broadcasts whatever changed on the
 * selected VFO. Every outgoing frame passes through Send and Transmit, which garble it when the
 * line speed and the radio's speed differ.
 */
#include "civ_sim/civ_radio.h"

#include <algorithm>
#include <utility>

#include "civ_sim/bcd.h"
#include "civ_sim/line_speed.h"
#include "frame/civ_bytes.h"

namespace varnel::civsim {

namespace {

// Command bytes matched against CivFrame::command in Execute; 00 and 01 are also what
// BroadcastChanges sends when transceive is on.
constexpr std::uint8_t kSetFrequencyTransceive = 0x00;
constexpr std::uint8_t kSetModeTransceive = 0x01;
constexpr std::uint8_t kReadFrequency = 0x03;
constexpr std::uint8_t kReadMode = 0x04;
constexpr std::uint8_t kSetFrequency = 0x05;
constexpr std::uint8_t kSetMode = 0x06;
constexpr std::uint8_t kSelectVfo = 0x07;
constexpr std::uint8_t kSplit = 0x0F;
constexpr std::uint8_t kLevel = 0x14;
constexpr std::uint8_t kMeter = 0x15;
constexpr std::uint8_t kTransmit = 0x1C;
constexpr std::uint8_t kVfoFrequency = 0x25;
constexpr std::uint8_t kVfoMode = 0x26;

// Sub-commands of 07, handled in SelectVfo.
constexpr std::uint8_t kVfoA = 0x00;
constexpr std::uint8_t kVfoB = 0x01;
constexpr std::uint8_t kVfoEqualize = 0xA0;
constexpr std::uint8_t kVfoExchange = 0xB0;

// Sub-command bytes; RF gain and the S-meter share 02 because they sit under different commands
// (14 and 15).
constexpr std::uint8_t kRfGain = 0x02;
constexpr std::uint8_t kRfPower = 0x0A;
constexpr std::uint8_t kSMeter = 0x02;
constexpr std::uint8_t kSwrMeter = 0x12;
constexpr std::uint8_t kPtt = 0x00;

// Meter readings on the 0000-0255 scale: S9 on the S-meter; an SWR of about
// 1.5 while transmitting (0000 is 1.0, 0120 is 3.0).
constexpr unsigned kSMeterReceiving = 120;
constexpr unsigned kSwrTransmitting = 48;
// LevelFromBcd refuses anything above this, although four BCD digits could carry up to 9999.
constexpr unsigned kHighestLevel = 255;

// SetMode refuses any filter outside FIL1..FIL3.
constexpr std::uint8_t kLowestFilter = 1;
constexpr std::uint8_t kHighestFilter = 3;

// Any byte is cast to Mode; a value that matches no enumerator, such as 06, falls out of the
// switch and is refused.
bool IsKnownMode(std::uint8_t code) {
  switch (static_cast<Mode>(code)) {
    case Mode::kLsb:
    case Mode::kUsb:
    case Mode::kAm:
    case Mode::kCw:
    case Mode::kRtty:
    case Mode::kFm:
    case Mode::kCwReverse:
    case Mode::kRttyReverse:
      return true;
  }
  return false;
}

// A one-byte switch as 0F and 1C 00 carry it: nothing for another value.
std::optional<bool> SwitchFromByte(std::uint8_t byte) {
  // 00 gives false, 01 gives true, and 02 or higher gives nothing, so the caller refuses the
  // frame.
  if (byte > 1) return std::nullopt;
  return byte == 1;
}

// Levels are 2 bytes of BCD, most significant first: 255 is 02 55.
std::optional<unsigned> LevelFromBcd(std::span<const std::uint8_t> bcd) {
  if (bcd.size() != 2) return std::nullopt;
  const auto high = FromBcdPair(bcd[0]);
  const auto low = FromBcdPair(bcd[1]);
  // 02 55 gives 2 * 100 + 55 = 255 and is accepted; 02 56 gives 256 and is refused; 0A 00 is
  // refused because FromBcdPair rejects the nibble A.
  if (!high || !low || *high * 100 + *low > kHighestLevel) return std::nullopt;
  return *high * 100 + *low;
}

// Both ends inclusive: 30000 Hz and 74800000 Hz are both in coverage.
bool InCoverage(std::uint64_t frequencyHz) {
  return frequencyHz >= kLowestFrequencyHz && frequencyHz <= kHighestFrequencyHz;
}

}  // namespace

// Takes two decimal digits per byte from the low end: 14074000 gives 00, then 140740 % 100 = 40,
// then 07, 14 and 00. Only the lowest ten digits fit.
std::array<std::uint8_t, 5> FrequencyToBcd(std::uint64_t frequencyHz) {
  std::array<std::uint8_t, 5> bcd{};
  for (auto& pair : bcd) {
    pair = ToBcdPair(static_cast<unsigned>(frequencyHz % 100));
    frequencyHz /= 100;
  }
  return bcd;
}

// Walks from the last byte, the most significant one, back to the first: 00 40 07 14 00 builds 0,
// 14, 1407, 140740 and then 14074000.
std::optional<std::uint64_t> FrequencyFromBcd(std::span<const std::uint8_t> bcd) {
  if (bcd.size() != 5) return std::nullopt;
  std::uint64_t frequencyHz = 0;
  for (auto it = bcd.rbegin(); it != bcd.rend(); ++it) {
    const auto value = FromBcdPair(*it);
    if (!value) return std::nullopt;
    frequencyHz = frequencyHz * 100 + *value;
  }
  return frequencyHz;
}

// Both VFOs start on the configured frequency; mode, filter and data mode keep VfoState's
// defaults.
CivRadio::CivRadio(const RadioSettings& settings) : settings_(settings) {
  for (auto& vfo : vfos_) vfo.frequencyHz = settings.frequencyHz;
}

void CivRadio::Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (const std::uint8_t byte : bytes) {
    // The frame's payload points into parser_ and is only valid until the next Feed, so
    // HandleFrame must finish with it inside this iteration.
    if (const auto frame = parser_.Feed(byte)) HandleFrame(*frame, out);
  }
}

bool CivRadio::TuneByOperator(std::uint64_t frequencyHz, std::vector<std::uint8_t>& out) {
  if (!InCoverage(frequencyHz)) return false;
  // The snapshot is taken before the change so that BroadcastChanges can tell what moved.
  const VfoState before = current();
  vfos_[selected_].frequencyHz = frequencyHz;
  BroadcastChanges(before, out);
  return true;
}

void CivRadio::HandleFrame(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  // Echoes before the address check, so frames meant for other radios come back too; these bytes
  // bypass Transmit and stay clear at any line speed.
  if (settings_.echo) {
    // The bus hands the controller its own frame back before any answer.
    out.insert(out.end(), {FRAME_PREAMBLE, FRAME_PREAMBLE, frame.to, frame.from, frame.command});
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    out.push_back(FRAME_END);
  }
  // Frames for another address get no answer at all, not even FA.
  if (frame.to != settings_.address && frame.to != CIV_BROADCAST_ADDRESS) return;

  // The snapshot lets BroadcastChanges compare after Execute, which can change the selected VFO,
  // its contents, or which VFO is selected.
  const VfoState before = current();
  switch (Execute(frame, out)) {
    case Outcome::kAccepted: {
      const std::uint8_t ack[] = {FRAME_OK};
      Send(frame.from, ack, out);
      break;
    }
    case Outcome::kRefused: {
      const std::uint8_t nak[] = {FRAME_NG};
      Send(frame.from, nak, out);
      break;
    }
    // Answered means the reply was already sent by the handler; Unacknowledged is the transceive
    // form, which a radio never answers.
    case Outcome::kAnswered:
    case Outcome::kUnacknowledged:
      break;
  }
  BroadcastChanges(before, out);
}

CivRadio::Outcome CivRadio::Execute(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  const auto payload = frame.payload;
  switch (frame.command) {
    case kSetFrequencyTransceive:
      SetFrequency(vfos_[selected_], payload);
      return Outcome::kUnacknowledged;
    case kSetModeTransceive:
      SetMode(vfos_[selected_], payload);
      return Outcome::kUnacknowledged;
    case kReadFrequency: {
      // A read that carries extra bytes is refused rather than treated as a read.
      if (!payload.empty()) return Outcome::kRefused;
      const auto bcd = FrequencyToBcd(current().frequencyHz);
      std::vector<std::uint8_t> body{kReadFrequency};
      body.insert(body.end(), bcd.begin(), bcd.end());
      Send(frame.from, body, out);
      return Outcome::kAnswered;
    }
    case kReadMode: {
      if (!payload.empty()) return Outcome::kRefused;
      const std::uint8_t body[] = {kReadMode, static_cast<std::uint8_t>(current().mode), current().filter};
      Send(frame.from, body, out);
      return Outcome::kAnswered;
    }
    case kSetFrequency:
      return SetFrequency(vfos_[selected_], payload) ? Outcome::kAccepted : Outcome::kRefused;
    case kSetMode:
      return SetMode(vfos_[selected_], payload) ? Outcome::kAccepted : Outcome::kRefused;
    case kSelectVfo:
      return SelectVfo(payload) ? Outcome::kAccepted : Outcome::kRefused;
    // The ID is answered from settings_.modelId, which is independent of settings_.address.
    case CIV_READ_ID_COMMAND: {
      if (payload.size() != 1 || payload[0] != CIV_READ_ID_SUB_COMMAND) return Outcome::kRefused;
      const std::uint8_t body[] = {CIV_READ_ID_COMMAND, CIV_READ_ID_SUB_COMMAND, settings_.modelId};
      Send(frame.from, body, out);
      return Outcome::kAnswered;
    }
    case kVfoFrequency:
      return VfoFrequency(frame, out);
    case kVfoMode:
      return VfoMode(frame, out);
    case kSplit:
      return Split(frame, out);
    case kLevel:
      return Level(frame, out);
    case kMeter:
      return Meter(frame, out);
    case kTransmit:
      return Ptt(frame, out);
    default:
      return Outcome::kRefused;
  }
}

// Selector 0 gives the selected VFO and 1 gives the other one: with B selected (1), selector 1
// gives 1 ^ 1 = 0, which is A.
VfoState* CivRadio::VfoBySelector(std::uint8_t selector) {
  if (selector > 1) return nullptr;
  return &vfos_[selected_ ^ selector];
}

CivRadio::Outcome CivRadio::VfoFrequency(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  VfoState* vfo = frame.payload.empty() ? nullptr : VfoBySelector(frame.payload[0]);
  if (vfo == nullptr) return Outcome::kRefused;
  // Anything after the selector is taken as a set; FrequencyFromBcd then insists on exactly 5
  // bytes, so only a 6-byte payload can succeed.
  if (frame.payload.size() > 1) {
    return SetFrequency(*vfo, frame.payload.subspan(1)) ? Outcome::kAccepted : Outcome::kRefused;
  }
  const auto bcd = FrequencyToBcd(vfo->frequencyHz);
  // The reply repeats the selector byte so that the controller can tell which VFO answered.
  std::vector<std::uint8_t> body{kVfoFrequency, frame.payload[0]};
  body.insert(body.end(), bcd.begin(), bcd.end());
  Send(frame.from, body, out);
  return Outcome::kAnswered;
}

CivRadio::Outcome CivRadio::VfoMode(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  const auto payload = frame.payload;
  VfoState* vfo = payload.empty() ? nullptr : VfoBySelector(payload[0]);
  if (vfo == nullptr) return Outcome::kRefused;
  if (payload.size() == 1) {
    const std::uint8_t body[] = {kVfoMode, payload[0], static_cast<std::uint8_t>(vfo->mode),
                                 static_cast<std::uint8_t>(vfo->dataMode), vfo->filter};
    Send(frame.from, body, out);
    return Outcome::kAnswered;
  }
  // A set needs exactly selector, mode, data flag (00 or 01) and filter; any other length is
  // refused.
  if (payload.size() != 4 || payload[2] > 1) return Outcome::kRefused;
  return SetMode(*vfo, payload[1], payload[2] == 1, payload[3]) ? Outcome::kAccepted : Outcome::kRefused;
}

CivRadio::Outcome CivRadio::Split(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  if (frame.payload.empty()) {
    const std::uint8_t head[] = {kSplit};
    SendSwitch(frame, head, split_, out);
    return Outcome::kAnswered;
  }
  // A set carries exactly one byte, 00 or 01; an extra byte makes the whole frame a refusal.
  const auto on = frame.payload.size() == 1 ? SwitchFromByte(frame.payload[0]) : std::nullopt;
  if (!on) return Outcome::kRefused;
  split_ = *on;
  return Outcome::kAccepted;
}

CivRadio::Outcome CivRadio::Level(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  const auto payload = frame.payload;
  unsigned* level = nullptr;
  // The first payload byte chooses which stored level is read or written; any other sub-command
  // leaves level null and is refused.
  if (!payload.empty() && payload[0] == kRfGain) level = &rfGain_;
  if (!payload.empty() && payload[0] == kRfPower) level = &rfPower_;
  if (level == nullptr) return Outcome::kRefused;
  if (payload.size() == 1) {
    SendLevel(frame, kLevel, payload[0], *level, out);
    return Outcome::kAnswered;
  }
  // After the sub-command, exactly two BCD bytes holding at most 0255 are required.
  const auto value = LevelFromBcd(payload.subspan(1));
  if (!value) return Outcome::kRefused;
  *level = *value;
  return Outcome::kAccepted;
}

CivRadio::Outcome CivRadio::Meter(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  const auto payload = frame.payload;
  if (payload.size() != 1) return Outcome::kRefused;
  switch (payload[0]) {
    case kSMeter:
      // The meters are derived only from transmitting_: the S-meter reads 0120 while receiving and
      // 0 while transmitting, and SWR reads 0048 while transmitting and 0 otherwise.
      SendLevel(frame, kMeter, kSMeter, transmitting_ ? 0 : kSMeterReceiving, out);
      return Outcome::kAnswered;
    case kSwrMeter:
      SendLevel(frame, kMeter, kSwrMeter, transmitting_ ? kSwrTransmitting : 0, out);
      return Outcome::kAnswered;
    default:
      return Outcome::kRefused;
  }
}

CivRadio::Outcome CivRadio::Ptt(const CivFrame& frame, std::vector<std::uint8_t>& out) {
  const auto payload = frame.payload;
  // Only sub-command 00 is known; a one-byte payload is a read and a two-byte payload is a set.
  if (payload.empty() || payload[0] != kPtt || payload.size() > 2) return Outcome::kRefused;
  if (payload.size() == 1) {
    const std::uint8_t head[] = {kTransmit, kPtt};
    SendSwitch(frame, head, transmitting_, out);
    return Outcome::kAnswered;
  }
  const auto on = SwitchFromByte(payload[1]);
  if (!on) return Outcome::kRefused;
  transmitting_ = *on;
  return Outcome::kAccepted;
}

void CivRadio::SendSwitch(const CivFrame& frame, std::span<const std::uint8_t> head, bool on,
                          std::vector<std::uint8_t>& out) const {
  std::vector<std::uint8_t> body(head.begin(), head.end());
  body.push_back(on ? 0x01 : 0x00);
  Send(frame.from, body, out);
}

void CivRadio::SendLevel(const CivFrame& frame, std::uint8_t command, std::uint8_t subCommand, unsigned value,
                         std::vector<std::uint8_t>& out) const {
  // Splits 0..255 into two BCD pairs: 128 gives ToBcdPair(1) = 01 and ToBcdPair(28) = 28, sent as
  // 01 28.
  const std::uint8_t body[] = {command, subCommand, ToBcdPair(value / 100), ToBcdPair(value % 100)};
  Send(frame.from, body, out);
}

bool CivRadio::SetFrequency(VfoState& vfo, std::span<const std::uint8_t> bcd) {
  const auto frequencyHz = FrequencyFromBcd(bcd);
  // On any failure the VFO is left untouched, so a refused 05 or 25 changes nothing.
  if (!frequencyHz || !InCoverage(*frequencyHz)) return false;
  vfo.frequencyHz = *frequencyHz;
  return true;
}

bool CivRadio::SetMode(VfoState& vfo, std::span<const std::uint8_t> modeAndFilter) {
  // Accepts the mode alone or the mode plus filter; an empty payload or three or more bytes is
  // refused.
  if (modeAndFilter.empty() || modeAndFilter.size() > 2) return false;
  // Without a filter byte the radio takes its default filter, FIL1; like the
  // mode key, this form leaves data mode.
  const std::uint8_t filter = modeAndFilter.size() == 2 ? modeAndFilter[1] : kLowestFilter;
  return SetMode(vfo, modeAndFilter[0], false, filter);
}

bool CivRadio::SetMode(VfoState& vfo, std::uint8_t mode, bool dataMode, std::uint8_t filter) {
  // Everything is checked before anything is written, so a refused mode or filter leaves all three
  // fields as they were.
  if (!IsKnownMode(mode) || filter < kLowestFilter || filter > kHighestFilter) return false;
  vfo.mode = static_cast<Mode>(mode);
  vfo.dataMode = dataMode;
  vfo.filter = filter;
  return true;
}

bool CivRadio::SelectVfo(std::span<const std::uint8_t> subCommand) {
  // An empty 07 (VFO mode) is acknowledged but changes nothing.
  if (subCommand.empty()) return true;  // VFO mode: the simulated radio has no memory mode
  if (subCommand.size() != 1) return false;
  switch (subCommand[0]) {
    case kVfoA:
      selected_ = 0;
      return true;
    case kVfoB:
      selected_ = 1;
      return true;
    case kVfoEqualize:
      // Copies the whole state, including mode, filter and data mode, into the unselected VFO; the
      // selected VFO is unchanged, so nothing is broadcast.
      vfos_[1 - selected_] = vfos_[selected_];
      return true;
    case kVfoExchange:
      // Swaps contents while selected_ stays the same, so current() now returns the other VFO's
      // former state and HandleFrame broadcasts the difference.
      std::swap(vfos_[0], vfos_[1]);
      return true;
    default:
      return false;
  }
}

void CivRadio::BroadcastChanges(const VfoState& before, std::vector<std::uint8_t>& out) const {
  // Only frequency, mode and filter are compared; a change of data mode alone is never broadcast.
  if (!settings_.transceive) return;
  const VfoState& now = current();
  if (now.frequencyHz != before.frequencyHz) {
    const auto bcd = FrequencyToBcd(now.frequencyHz);
    std::vector<std::uint8_t> body{kSetFrequencyTransceive};
    body.insert(body.end(), bcd.begin(), bcd.end());
    Send(CIV_BROADCAST_ADDRESS, body, out);
  }
  if (now.mode != before.mode || now.filter != before.filter) {
    const std::uint8_t body[] = {kSetModeTransceive, static_cast<std::uint8_t>(now.mode), now.filter};
    Send(CIV_BROADCAST_ADDRESS, body, out);
  }
}

void CivRadio::Send(std::uint8_t to, std::span<const std::uint8_t> body,
                    std::vector<std::uint8_t>& out) const {
  // The radio's own address goes in the sender slot, so a reply to frame.from has the addresses
  // swapped.
  std::vector<std::uint8_t> frame{FRAME_PREAMBLE, FRAME_PREAMBLE, to, settings_.address};
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(FRAME_END);
  Transmit(frame, out);
}

void CivRadio::Transmit(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) const {
  // Sends clear when the radio has no fixed speed, when the controller's speed is unknown, or when
  // the two speeds match.
  if (!settings_.baud || !lineBaud_ || *lineBaud_ == *settings_.baud) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return;
  }
  // Marks where the garbled run begins so that the replace below touches only these bytes and not
  // what was already in out, such as an echo.
  const std::size_t start = out.size();
  AppendReadAtSpeed(bytes, *settings_.baud, *lineBaud_, out);
  // An FD read by chance would end a frame in the controller's receive ring
  // and show garble as a reply; flipping its top bit keeps the garble what it
  // is on a real line at the wrong speed nearly always: unreadable.
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), FRAME_END,
               static_cast<std::uint8_t>(FRAME_END & 0x7F));
}

}  // namespace varnel::civsim
