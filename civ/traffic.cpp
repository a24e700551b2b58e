// The classifier of the traffic on the line, and the log's text lines.
#include <algorithm>
#include <cstdio>
#include <string>

#include "civ/civ.h"
#include "civ/frame_parts.h"
#include "civ/text.h"
#include "frame/civ_bytes.h"
#include "frame/frame_ring.h"

namespace varnel::civ {

namespace {

// duration_cast truncates toward zero, so a span of 1999 µs counts as 1 ms.
std::int64_t Milliseconds(TrafficClassifier::Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The broadcast address gets its own wording because no single radio was addressed. Any other
// address is shown in hex with an "h" suffix.
std::string NoReplyText(std::uint8_t radio) {
  if (radio == CIV_BROADCAST_ADDRESS) {
    return "nessuna risposta al broadcast (00h): velocità diversa? Prova «Cerca radio»";
  }
  return Concat({"nessuna risposta da ", HexText(std::span(&radio, 1)),
                 "h: velocità o indirizzo diversi? Prova «Cerca radio»"});
}

}  // namespace

// These labels fill the log's third column through EntryLine. A value outside the enumeration
// yields an empty view.
std::string_view KindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::kSent:
      return "comando";
    case EntryKind::kEcho:
      return "eco";
    case EntryKind::kReply:
      return "risposta";
    case EntryKind::kOk:
      return "OK";
    case EntryKind::kNg:
      return "NG";
    case EntryKind::kCollision:
      return "collisione";
    case EntryKind::kUnsolicited:
      return "non richiesto";
    case EntryKind::kNoReply:
      return "nessuna risposta";
    case EntryKind::kStray:
      return "dati fuori frame";
  }
  return {};
}

// m_timeout has two roles: it is how long to wait for a reply after a command, and how long partly
// read bytes may sit before they are logged as they stand.
TrafficClassifier::TrafficClassifier(std::chrono::milliseconds noReplyTimeout) : m_timeout(noReplyTimeout) {}

void TrafficClassifier::Written(std::span<const std::uint8_t> frame, Clock::time_point at,
                                std::int64_t wallMs, std::vector<TrafficEntry>& out) {
  // What was read before the command goes before it, complete or not.
  if (!m_pending.empty()) Emit(m_pendingAt, m_pendingWallMs, out);
  const FrameView view = ViewFrame(frame);
  // Every command expects an echo, even a malformed one, so its exact bytes read back are still
  // classed as an echo rather than as stray data.
  Command command{.bytes = {frame.begin(), frame.end()}, .at = at, .echoPending = true};
  // Only a well-formed command can be answered; waiting for a reply to
  // anything else would give a misleading hint.
  if (view.shape == FrameShape::kFrame) {
    command.to = *view.to();
    command.from = *view.from();
    command.replyPending = IsAcknowledged(view.command());
  }
  out.push_back(TrafficEntry{EntryKind::kSent, wallMs, std::nullopt, command.bytes, view.to(), view.from(),
                             MeaningText(frame)});
  // This replaces any earlier command, so a reply still awaited for that command is dropped and no
  // no-reply entry will be logged for it.
  m_command = std::move(command);
}

void TrafficClassifier::Received(std::span<const std::uint8_t> bytes, Clock::time_point at,
                                 std::int64_t wallMs, std::vector<TrafficEntry>& out) {
  // A run is cut into entries in three cases: when it reaches FRAME_SLOT_SIZE, when an FE meets a
  // run that does not start with FE or that ends in a jam byte, and right after each end byte. For
  // example, reading 12 34 FE FE E0 94 FB FD gives two entries, 12 34 and then the frame.
  for (std::uint8_t byte : bytes) {
    // The emit comes before the store, so a run never grows past FRAME_SLOT_SIZE bytes.
    if (m_pending.size() == static_cast<std::size_t>(FRAME_SLOT_SIZE)) Emit(at, wallMs, out);
    if (byte == FRAME_PREAMBLE && !m_pending.empty() &&
        (m_pending.front() != FRAME_PREAMBLE || m_pending.back() == FRAME_JAM)) {
      Emit(at, wallMs, out);
    }
    m_pending.push_back(byte);
    if (byte == FRAME_END) Emit(at, wallMs, out);
  }
  // The stamps of the last read that left bytes over become the entry's times when TimePassed,
  // Written or LineClosed flushes them later.
  if (!m_pending.empty()) {
    m_pendingAt = at;
    m_pendingWallMs = wallMs;
  }
}

void TrafficClassifier::TimePassed(Clock::time_point now, std::int64_t wallMs,
                                   std::vector<TrafficEntry>& out) {
  const bool replyDue = m_command && m_command->replyPending && now >= m_command->at + m_timeout;
  // Received bytes always came after the command (Written hands out what came
  // before), so the missing reply is due before they are, except that bytes
  // which can never begin a frame (the garble of a wrong speed), read before
  // the reply was due, are shown first.
  if (replyDue && !m_pending.empty() && m_pending.front() != FRAME_PREAMBLE &&
      m_pendingAt <= m_command->at + m_timeout) {
    // The garble is emitted first so the log keeps the order in which things happened.
    Emit(m_pendingAt, m_pendingWallMs, out);
  }
  // Clearing replyPending makes the no-reply entry appear at most once per command. Its elapsed
  // time is measured at now, so it can exceed m_timeout by however late TimePassed runs.
  if (replyDue) {
    m_command->replyPending = false;
    out.push_back(TrafficEntry{EntryKind::kNoReply,
                               wallMs,
                               Milliseconds(now - m_command->at),
                               {},
                               std::nullopt,
                               std::nullopt,
                               NoReplyText(m_command->to)});
  }
  // A run with no end byte is logged as it is once m_timeout has passed since the last read that
  // added to it.
  if (!m_pending.empty() && now >= m_pendingAt + m_timeout) Emit(m_pendingAt, m_pendingWallMs, out);
}

void TrafficClassifier::LineClosed(std::vector<TrafficEntry>& out) {
  if (!m_pending.empty()) Emit(m_pendingAt, m_pendingWallMs, out);
}

// This is the earliest time at which TimePassed would have something to log. It is empty when
// neither a reply nor pending bytes are awaited.
std::optional<TrafficClassifier::Clock::time_point> TrafficClassifier::NextDeadline() const {
  std::optional<Clock::time_point> next;
  if (m_command && m_command->replyPending) next = m_command->at + m_timeout;
  if (!m_pending.empty()) {
    const auto pendingDeadline = m_pendingAt + m_timeout;
    next = next ? std::min(*next, pendingDeadline) : pendingDeadline;
  }
  return next;
}

// The entry is timed from the latest command; before any command has been written, the time since
// the command is empty.
void TrafficClassifier::Emit(Clock::time_point at, std::int64_t wallMs, std::vector<TrafficEntry>& out) {
  const FrameView view = ViewFrame(m_pending);
  std::optional<std::int64_t> sinceCommand;
  if (m_command) sinceCommand = Milliseconds(at - m_command->at);
  out.push_back(TrafficEntry{Classify(view), wallMs, sinceCommand, m_pending, view.to(), view.from(),
                             MeaningText(m_pending)});
  m_pending.clear();
}

// The order of checks matters. An echo is recognised before the shape is judged, and collisions
// before addresses. Only an addressed frame can be an OK, an NG or a reply.
EntryKind TrafficClassifier::Classify(const FrameView& view) {
  // A command without the preamble comes back as it went out, too.
  if (m_command && m_command->echoPending && std::ranges::equal(m_pending, m_command->bytes)) {
    m_command->echoPending = false;
    return EntryKind::kEcho;
  }
  if (view.shape != FrameShape::kFrame && view.shape != FrameShape::kJammed) return EntryKind::kStray;
  if (view.shape == FrameShape::kJammed || view.command() == FRAME_JAM) return EntryKind::kCollision;
  if (!m_command) return EntryKind::kUnsolicited;

  const std::uint8_t to = *view.to();
  const std::uint8_t from = *view.from();
  // A broadcast command may be answered by any radio.
  const bool broadcast = m_command->to == CIV_BROADCAST_ADDRESS;
  // After a broadcast, anything addressed to our controller counts as hearing. Otherwise anything
  // from the addressed radio counts, whoever it is addressed to.
  if (broadcast ? to == m_command->from : from == m_command->to) {
    // Anything from the radio shows it hears us: no hint about speed or address.
    m_command->replyPending = false;
  }
  // Take a command E0 to 94. FE FE E0 94 FB FD gives kOk. FE FE 00 94 ... FD, a transceive
  // broadcast, also ends the wait for a reply but is kUnsolicited, because its target 00 is not
  // E0.
  if (to != m_command->from || !(broadcast || from == m_command->to)) return EntryKind::kUnsolicited;
  // Once a reply has arrived no echo can follow, so later bytes equal to the command are
  // classified by their shape.
  m_command->echoPending = false;
  switch (view.command()) {
    case FRAME_OK:
      return EntryKind::kOk;
    case FRAME_NG:
      return EntryKind::kNg;
    default:
      return EntryKind::kReply;
  }
}

namespace {

// "2026-12-15T21:22:33.123Z"
std::string UtcText(std::int64_t wallMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(wallMs)};
  // floor (not truncation) keeps the time of day within 0 to 24 h for instants before 1970.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

// An absent address leaves its tab-separated column empty.
std::string OptionalAddress(std::optional<std::uint8_t> address) {
  return address ? AddressText(*address) : std::string();
}

}  // namespace

// The columns follow EntryHeader: time, ms since the command, kind, from, to, bytes, meaning.
std::string EntryLine(const TrafficEntry& entry) {
  const std::string since = entry.sinceCommandMs ? std::to_string(*entry.sinceCommandMs) : std::string();
  return Concat({UtcText(entry.wallMs), "\t", since, "\t", KindText(entry.kind), "\t",
                 OptionalAddress(entry.from), "\t", OptionalAddress(entry.to), "\t", HexText(entry.bytes),
                 "\t", entry.meaning});
}

std::string_view EntryHeader() { return "ora (UTC)\tms dal comando\ttipo\tda\ta\tbyte\tsignificato"; }

}  // namespace varnel::civ
