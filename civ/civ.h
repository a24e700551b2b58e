// What a CI-V frame means: the addresses and the models behind them, the
// commands and their values, and the kind of each frame that crossed the line
// (own command, echo, reply, OK, NG, collision, unsolicited, no reply). Written
// from Icom's published CI-V reference facts; texts in Italian, like the
// window that shows them. Pure C++: no platform header.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/civ_bytes.h"

namespace varnel::civ {

struct FrameView;

// "E0h controller", "00h broadcast", "94h IC-7300", "5Ch" (no model has it as
// its default address).
std::string AddressText(std::uint8_t address);

// The model whose default address (and read-ID byte) this is.
std::optional<std::string_view> ModelName(std::uint8_t modelId);

// "FE FE E0 94 03 FD": upper case, one space between bytes.
std::string HexText(std::span<const std::uint8_t> bytes);

// What a whole frame (FE FE to from command [sub-command] [data] FD) means:
// "frequenza 14.074.000 MHz", "modo USB, filtro 1", "ID: IC-7300", "OK", "NG",
// "collisione", "comando 2F, dati 00 71" for a command the table lacks. Any
// byte sequence is accepted: a malformed one (too short, bad BCD, no FD) gets
// a text that says what is wrong with it.
std::string MeaningText(std::span<const std::uint8_t> frame);

// The read commands a user tries first, for a list that fills the command box.
struct NamedCommand {
  std::string name;     // "leggi frequenza", "leggi S-meter": the table's own text
  std::string command;  // as typed in the command box: "03", "1502"
};
std::vector<NamedCommand> NamedCommands();

enum class EntryKind {
  kSent,         // what Varnel wrote
  kEcho,         // the same bytes coming back before the reply (two-wire bus, USB echo)
  kReply,        // from the addressed radio to the controller, with data
  kOk,           // FB
  kNg,           // FA
  kCollision,    // FC in the command position, or a frame cut off by FC
  kUnsolicited,  // transceive broadcast to 00, or traffic between other stations
  kNoReply,      // the addressed radio sent nothing within the timeout
  kStray,        // bytes outside any frame, runs too short to be one
};

// "comando", "eco", "risposta", "OK", "NG", "collisione", "non richiesto",
// "nessuna risposta", "dati fuori frame".
std::string_view KindText(EntryKind kind);

struct TrafficEntry {
  EntryKind kind;
  std::int64_t wallMs;                         // wall clock, ms since the epoch, when written or read
  std::optional<std::int64_t> sinceCommandMs;  // received entries: ms since the last command was written
  std::vector<std::uint8_t> bytes;             // exactly as on the line; empty for kNoReply
  std::optional<std::uint8_t> to, from;        // when the bytes carry addresses
  std::string meaning;                         // MeaningText, or for kNoReply what to try
};

// Turns what crossed the line into entries, in order. Not thread-safe: the
// caller serialises the calls.
class TrafficClassifier {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TrafficClassifier(std::chrono::milliseconds noReplyTimeout = std::chrono::seconds(1));

  // A command frame as written to the device. Received bytes still waiting
  // to complete a frame are handed out first: they came before it.
  void Written(std::span<const std::uint8_t> frame, Clock::time_point at, std::int64_t wallMs,
               std::vector<TrafficEntry>& out);

  // Any run of received bytes (it may hold parts of frames), cut into frames
  // by the same rules as the receive ring: a frame runs from FE to FD, at most
  // 256 bytes. Two rules more, for what the ring never shows: a frame cut off
  // by the FC jam code ends at the next FE, and bytes that stay incomplete for
  // the timeout are handed out by TimePassed.
  void Received(std::span<const std::uint8_t> bytes, Clock::time_point at, std::int64_t wallMs,
                std::vector<TrafficEntry>& out);

  // Emits kNoReply once when the addressed radio sent nothing within the
  // timeout after a command (commands that radios never acknowledge excepted),
  // and the incomplete bytes that waited that long.
  void TimePassed(Clock::time_point now, std::int64_t wallMs, std::vector<TrafficEntry>& out);

  // The line was closed: received bytes still waiting to complete a frame
  // never will, and are handed out as they are.
  void LineClosed(std::vector<TrafficEntry>& out);

  // When TimePassed next has something to do; nothing when it has not.
  std::optional<Clock::time_point> NextDeadline() const;

 private:
  struct Command {
    std::vector<std::uint8_t> bytes;
    Clock::time_point at;
    std::uint8_t to = CIV_BROADCAST_ADDRESS;
    std::uint8_t from = CIV_CONTROLLER_ADDRESS;
    bool echoPending = false;
    bool replyPending = false;
  };

  // Hands out the received bytes gathered so far as one entry.
  void Emit(Clock::time_point at, std::int64_t wallMs, std::vector<TrafficEntry>& out);
  EntryKind Classify(const FrameView& view);

  std::chrono::milliseconds m_timeout;
  std::optional<Command> m_command;
  std::vector<std::uint8_t> m_pending;  // received bytes of a frame not complete yet
  Clock::time_point m_pendingAt;        // when the last of them came
  std::int64_t m_pendingWallMs = 0;
};

// One entry as a tab-separated line (for "Salva…" and copying): time (UTC, ISO
// 8601 with milliseconds), ms since the command, kind, from, to, bytes,
// meaning. No line end.
std::string EntryLine(const TrafficEntry& entry);
std::string_view EntryHeader();

}  // namespace varnel::civ
