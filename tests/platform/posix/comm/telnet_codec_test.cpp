// The Telnet framing and the COM-PORT-OPTION commands of network serial
// ports, byte for byte: escaping, the receive-side parser in every split,
// option negotiation, and every command Varnel sends or reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/com_port_control.h"
#include "comm/telnet_codec.h"
#include "line_settings.h"

namespace varnel::posix {
namespace {

using Bytes = std::vector<BYTE>;
using test::LineSettings;
using namespace telnet;

// The COM-PORT-OPTION code: the "negotiation between data" case shows it on the wire as 44, so
// "neg 253 44" below reads as DO COM-PORT.
constexpr BYTE kComPort = kComPortOption;

// --- escaping -------------------------------------------------------------

struct EscapeCase {
  // Payload handed to AppendEscaped, before any escaping.
  Bytes data;
  // True when line ends travel as Telnet text, so each CR gets a NUL after it; false leaves CR
  // untouched.
  bool lineEndsAsText;
  // The exact bytes expected after the call.
  Bytes wire;
};

TEST(TelnetEscaping, DoublesEveryIacAndInTextModeFollowsEachCrWithNul) {
  // In the last case 0D 00 0D FF becomes 0D 00 00 0D 00 FF FF: each CR gains a NUL, the payload's
  // own NUL stays after it, and the IAC is doubled. Without text mode, as in the fifth case, CR,
  // NUL, LF and the bytes F0 and FA pass unchanged; only FF is ever doubled.
  const EscapeCase cases[] = {
      {{}, false, {}},
      {{0x01, 0x02}, false, {0x01, 0x02}},
      {{0xFF}, false, {0xFF, 0xFF}},
      {{0xFE, 0xFF, 0xFF, 0xFD}, false, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}},
      {{0x00, 0x0D, 0x0A, 0xF0, 0xFA}, false, {0x00, 0x0D, 0x0A, 0xF0, 0xFA}},
      {{0x0D, 0x00, 0x0D, 0xFF}, true, {0x0D, 0x00, 0x00, 0x0D, 0x00, 0xFF, 0xFF}},
  };
  for (const EscapeCase& c : cases) {
    Bytes wire;
    // `wire` starts empty, so after this call it holds the whole encoding of one case.
    AppendEscaped(wire, c.data, c.lineEndsAsText);
    EXPECT_EQ(wire, c.wire);
  }
}

// --- the receive-side parser ----------------------------------------------

struct Recorder : Decoder::Handler {
  // One readable line per callback, in arrival order, so each case compares the whole sequence
  // with a single EXPECT_EQ.
  std::vector<std::string> seen;
  void OnNegotiation(BYTE verb, BYTE option) override {
    // Verb and option as decimal numbers: DO COM-PORT reads "neg 253 44".
    seen.push_back("neg " + std::to_string(verb) + " " + std::to_string(option));
  }
  // The body after the option byte arrives already unescaped: a doubled IAC inside it shows as a
  // single 255.
  void OnSubnegotiation(BYTE option, std::span<const BYTE> body) override {
    std::string text = "sub " + std::to_string(option) + ":";
    for (const BYTE b : body) text += " " + std::to_string(b);
    seen.push_back(text);
  }
};

// A wire input and what the decoder must make of it: the data bytes left in the buffer and the
// handler calls made.
struct DecodeCase {
  // Label printed with any failure.
  const char* what;
  Bytes wire;
  Bytes data;
  std::vector<std::string> seen;
  // False makes CR NUL collapse into a CR, as the text-mode cases show.
  bool binary = true;  // the server sends in binary
};

// Commands 241 and 249 carry no option byte and vanish without a callback. An IAC followed by 0x01
// inside a sub-negotiation abandons it with no callback; the 0x01 goes with it, so only 0x02 comes
// out as data.
const DecodeCase kDecodeCases[] = {
    {"plain data", {0x01, 0xFE, 0xFD}, {0x01, 0xFE, 0xFD}, {}},
    {"a doubled IAC is one data byte", {0xFE, 0xFF, 0xFF, 0x01}, {0xFE, 0xFF, 0x01}, {}},
    {"negotiation between data", {0x01, kIac, kDo, kComPort, 0x02}, {0x01, 0x02}, {"neg 253 44"}},
    {"every verb",
     {kIac, kWill, 0, kIac, kWont, 1, kIac, kDo, 3, kIac, kDont, 5},
     {},
     {"neg 251 0", "neg 252 1", "neg 253 3", "neg 254 5"}},
    {"a sub-negotiation", {kIac, kSb, kComPort, 107, 0x30, kIac, kSe}, {}, {"sub 44: 107 48"}},
    {"an escaped IAC inside a sub-negotiation",
     {kIac, kSb, kComPort, 101, 0, 0, kIac, kIac, kIac, kSe},
     {},
     {"sub 44: 101 0 0 255"}},
    {"commands without an option are dropped", {0x01, kIac, 241, kIac, 249, 0x02}, {0x01, 0x02}, {}},
    {"a broken sub-negotiation is dropped and data goes on",
     {kIac, kSb, kComPort, 101, kIac, 0x01, 0x02},
     {0x02},
     {}},
    {"in text mode CR NUL is a CR", {0x0D, 0x00, 0x41}, {0x0D, 0x41}, {}, false},
    {"in text mode CR LF and a NUL after anything else stay",
     {0x0D, 0x0A, 0x00, 0x00},
     {0x0D, 0x0A, 0x00, 0x00},
     {},
     false},
    {"in binary CR NUL is two bytes", {0x0D, 0x00}, {0x0D, 0x00}, {}},
};

TEST(TelnetDecoder, SeparatesDataFromCommandsWhereverTheBytesAreSplit) {
  for (const DecodeCase& c : kDecodeCases) {
    // Each split from 0 to the full length puts a call boundary in every state the parser can stop
    // in: after an IAC, before an option, inside a sub-negotiation body. Split 0 makes the first
    // call empty.
    for (std::size_t split = 0; split <= c.wire.size(); ++split) {
      // A fresh decoder per split, so no state from the previous split reaches this one.
      Decoder decoder;
      decoder.SetPeerSendsBinary(c.binary);
      Recorder recorder;
      // Decode rewrites the buffer it is given, so a copy keeps c.wire intact for the next split.
      Bytes wire = c.wire;
      // The return value counts the data bytes Decode left at the front of the span it was given;
      // bytes after them are not data.
      const std::size_t first = decoder.Decode(wire.data(), split, recorder);
      Bytes data(wire.begin(), wire.begin() + static_cast<long>(first));
      // The second call works on the tail starting at `split`, so its data are the `second` bytes
      // from that point; any command cut by the split has to be finished from state the decoder
      // kept across the calls.
      const std::size_t second = decoder.Decode(wire.data() + split, wire.size() - split, recorder);
      data.insert(data.end(), wire.begin() + static_cast<long>(split),
                  wire.begin() + static_cast<long>(split + second));
      EXPECT_EQ(data, c.data) << c.what << ", split at " << split;
      EXPECT_EQ(recorder.seen, c.seen) << c.what << ", split at " << split;
    }
  }
}

TEST(TelnetDecoder, AnEndlessSubnegotiationKeepsABoundedBody) {
  Decoder decoder;
  Recorder recorder;
  // A sub-negotiation with a body of 100000 bytes before its IAC SE, then one data byte.
  Bytes wire{kIac, kSb, kComPort};
  wire.insert(wire.end(), 100000, 0x07);
  wire.insert(wire.end(), {kIac, kSe, 0x42});
  // Only the trailing 0x42 is data, so the count is 1 and the byte has been moved to the front of
  // the buffer.
  EXPECT_EQ(decoder.Decode(wire.data(), wire.size(), recorder), 1u);
  EXPECT_EQ(wire[0], 0x42);
  ASSERT_EQ(recorder.seen.size(), 1u);
  // Delivering the whole body would record about 200000 characters ("sub 44:" plus " 7" per byte);
  // under 1000 means only a bounded part reaches the handler, still in a single callback.
  EXPECT_LT(recorder.seen[0].size(), 1000u);
}

// --- option negotiation ---------------------------------------------------

constexpr BYTE kOurs[] = {kBinaryOption, kSuppressGoAheadOption, kComPort};
// Options accepted on the server's side. Echo (1) is in neither list, so any offer or request for
// it is refused.
constexpr BYTE kTheirs[] = {kBinaryOption, kSuppressGoAheadOption};
constexpr BYTE kEcho = 1;
using State = Options::State;

// One server message received after the four requests, and the reply and states it must leave.
struct NegotiationCase {
  const char* what;
  BYTE verb;
  BYTE option;
  // Bytes Receive must append; empty where the message only answers one of our requests.
  Bytes answer;
  State ours;  // of `option`, afterwards
  // The server's side of `option`, afterwards.
  State theirs;
};

// Starting from Varnel's requests: WILL COM-PORT, WILL BINARY, DO BINARY, DO SGA.
TEST(TelnetOptions, AnswersOnlyChangesAndNeverAnAnswer) {
  // WILL BINARY answers our DO BINARY, so nothing goes back: their side turns on while our own
  // WILL BINARY stays kAsked. DO SGA was never asked for on our side, so it is accepted with WILL
  // SGA, our side turns on, and our DO SGA to them stays kAsked. DONT ECHO finds echo already off
  // and sends nothing.
  const NegotiationCase cases[] = {
      {"the server agrees to COM-PORT", kDo, kComPort, {}, State::kOn, State::kOff},
      {"the server refuses COM-PORT", kDont, kComPort, {}, State::kOff, State::kOff},
      {"the server will do binary, as asked", kWill, kBinaryOption, {}, State::kAsked, State::kOn},
      {"the server refuses binary", kWont, kBinaryOption, {}, State::kAsked, State::kOff},
      {"the server offers echo", kWill, kEcho, {kIac, kDont, kEcho}, State::kOff, State::kOff},
      {"the server asks us to echo", kDo, kEcho, {kIac, kWont, kEcho}, State::kOff, State::kOff},
      {"the server asks for SGA on our side",
       kDo,
       kSuppressGoAheadOption,
       {kIac, kWill, kSuppressGoAheadOption},
       State::kOn,
       State::kAsked},
      {"the server says what is already off", kDont, kEcho, {}, State::kOff, State::kOff},
  };
  for (const NegotiationCase& c : cases) {
    // A fresh Options per case, so each case starts from the same four requests.
    Options options(kOurs, kTheirs);
    Bytes asked;
    options.Ask(kWill, kComPort, asked);
    options.Ask(kWill, kBinaryOption, asked);
    options.Ask(kDo, kBinaryOption, asked);
    options.Ask(kDo, kSuppressGoAheadOption, asked);
    // 0 and 3 are the binary and SGA option codes, in the order they were asked.
    EXPECT_EQ(asked, (Bytes{kIac, kWill, kComPort, kIac, kWill, 0, kIac, kDo, 0, kIac, kDo, 3}));
    Bytes answer;
    // Receive appends any reply to `answer`, which starts empty.
    options.Receive(c.verb, c.option, answer);
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(options.Ours(c.option), c.ours) << c.what;
    EXPECT_EQ(options.Theirs(c.option), c.theirs) << c.what;
  }
}

TEST(TelnetOptions, ARepeatedAgreementOrAskingAgainSendsNothing) {
  Options options(kOurs, kTheirs);
  Bytes out;
  options.Ask(kWill, kComPort, out);
  options.Receive(kDo, kComPort, out);
  options.Receive(kDo, kComPort, out);
  // Only the first Ask emits WILL COM-PORT: the first DO answers it, the repeated DO changes
  // nothing, and asking for an option already on sends nothing.
  options.Ask(kWill, kComPort, out);
  EXPECT_EQ(out, (Bytes{kIac, kWill, kComPort}));
  // Turned off by the server once on: confirmed once.
  options.Receive(kDont, kComPort, out);
  // The second DONT finds the option already off, so only one WONT is sent.
  options.Receive(kDont, kComPort, out);
  EXPECT_EQ(out, (Bytes{kIac, kWill, kComPort, kIac, kWont, kComPort}));
}

// --- COM-PORT-OPTION commands ---------------------------------------------

Bytes Sub(Bytes body) {
  // The frame every COM-PORT command must make: IAC SB 44, the body escaped by AppendEscaped in
  // its default mode, then IAC SE.
  Bytes wire{kIac, kSb, kComPort};
  AppendEscaped(wire, body);
  wire.insert(wire.end(), {kIac, kSe});
  return wire;
}

TEST(ComPortCommands, AreSubnegotiationsWithTheirValues) {
  using namespace comport;
  // 19200 is 0x00004B00, sent as four bytes, most significant first, after command 1. The 0xFF00FF
  // and 0xFF cases are written out by hand because each FF in the value must appear doubled,
  // showing that values are escaped too.
  const std::pair<Setting, Bytes> cases[] = {
      {{kSetBaudRate, 19200}, Sub({1, 0x00, 0x00, 0x4B, 0x00})},
      {{kSetBaudRate, 0}, Sub({1, 0, 0, 0, 0})},
      {{kSetBaudRate, 0xFF00FF}, {kIac, kSb, kComPort, 1, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, kIac, kSe}},
      {{kSetDataSize, 7}, Sub({2, 7})},
      {{kSetParity, 4}, Sub({3, 4})},
      {{kSetStopSize, 2}, Sub({4, 2})},
      {{kSetControl, kDtrOn}, Sub({5, 8})},
      {{kSetControl, kRtsOff}, Sub({5, 12})},
      {{kSetLineStateMask, kLineStateErrors}, Sub({10, 0x1E})},
      {{kSetModemStateMask, kModemStateAll}, {kIac, kSb, kComPort, 11, 0xFF, 0xFF, kIac, kSe}},
      {{kPurgeData, kPurgeBoth}, Sub({12, 3})},
  };
  for (const auto& [setting, wire] : cases) {
    Bytes out;
    AppendCommand(out, setting);
    // int{} prints the command byte as a number rather than a character.
    EXPECT_EQ(out, wire) << int{setting.command} << " " << setting.value;
  }
}

TEST(ComPortCommands, ServerMessagesAreReadWithoutTheServerOffset) {
  using namespace comport;
  // A server's reply carries the client's command number plus 100, and ParseServerMessage hands
  // back the client's number with the value. 115200 is 0x0001C200. Bodies that are too short,
  // below 101, or 100 and 108, all give nullopt.
  const std::pair<Bytes, std::optional<Setting>> cases[] = {
      {{101, 0x00, 0x01, 0xC2, 0x00}, Setting{kSetBaudRate, 115200}},
      {{101, 0x00, 0x01}, std::nullopt},  // a baud rate needs four bytes
      {{102, 8}, Setting{kSetDataSize, 8}},
      {{103, 5}, Setting{kSetParity, 5}},
      {{104, 3}, Setting{kSetStopSize, 3}},
      {{105, 11}, Setting{kSetControl, 11}},
      {{106, 0x08}, Setting{kNotifyLineState, 0x08}},
      {{107, 0x11}, Setting{kNotifyModemState, 0x11}},
      {{110, 0x1E}, Setting{kSetLineStateMask, 0x1E}},
      {{111, 0xFF}, Setting{kSetModemStateMask, 0xFF}},
      {{112, 3}, Setting{kPurgeData, 3}},
      {{2, 8}, std::nullopt},    // a client's command, not an answer
      {{100, 1}, std::nullopt},  // the signature: not read
      {{108, 0}, std::nullopt},  // flow suspended: not read
      {{102}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [body, expected] : cases)
    EXPECT_EQ(ParseServerMessage(body), expected) << int{body.empty() ? 0 : body[0]};
}

TEST(ComPortCommands, ADcbBecomesItsSettingsInWindowsOrder) {
  using namespace comport;
  DCB xonXoff = LineSettings(4800, 8, NOPARITY, ONESTOPBIT);
  // Output XON/XOFF on an otherwise plain 4800 8N1 line.
  xonXoff.fOutX = 1;
  // Settings come out as baud, data size, parity, stop size, then SET-CONTROL for flow, DTR and
  // RTS. Parity none, odd, even, mark and space give 1 to 5; one, two and one-and-a-half stop bits
  // give 1, 2 and 3. With RTS handshake no RTS setting follows the hardware flow one; with RTS
  // toggle RTS is sent off.
  const std::pair<DCB, std::vector<Setting>> cases[] = {
      {LineSettings(19200, 8, NOPARITY, ONESTOPBIT),
       {{1, 19200}, {2, 8}, {3, 1}, {4, 1}, {5, kNoFlowControl}, {5, kDtrOn}, {5, kRtsOn}}},
      {LineSettings(9600, 7, ODDPARITY, TWOSTOPBITS, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE),
       {{1, 9600}, {2, 7}, {3, 2}, {4, 2}, {5, kNoFlowControl}, {5, kDtrOff}, {5, kRtsOff}}},
      {LineSettings(1200, 5, EVENPARITY, ONE5STOPBITS),
       {{1, 1200}, {2, 5}, {3, 3}, {4, 3}, {5, 1}, {5, 8}, {5, 11}}},
      {LineSettings(300, 6, MARKPARITY, ONESTOPBIT),
       {{1, 300}, {2, 6}, {3, 4}, {4, 1}, {5, 1}, {5, 8}, {5, 11}}},
      {LineSettings(300, 6, SPACEPARITY, ONESTOPBIT),
       {{1, 300}, {2, 6}, {3, 5}, {4, 1}, {5, 1}, {5, 8}, {5, 11}}},
      {LineSettings(38400, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE),
       {{1, 38400}, {2, 8}, {3, 1}, {4, 1}, {5, kHardwareFlowControl}, {5, kDtrOn}}},
      {LineSettings(38400, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_TOGGLE),
       {{1, 38400}, {2, 8}, {3, 1}, {4, 1}, {5, 1}, {5, kDtrOn}, {5, kRtsOff}}},
      {xonXoff, {{1, 4800}, {2, 8}, {3, 1}, {4, 1}, {5, kXonXoffFlowControl}, {5, kDtrOn}, {5, kRtsOn}}},
  };
  // The baud rate labels a failing case.
  for (const auto& [dcb, settings] : cases)
    EXPECT_EQ(SettingsFor(DescribeLine(dcb)), settings) << dcb.BaudRate;

  // A refused step and those after it are not sent; the steps before it are,
  // as a local port puts them in force.
  const std::pair<DCB, std::vector<Setting>> refused[] = {
      {LineSettings(0, 8, NOPARITY, ONESTOPBIT), {}},
      {LineSettings(9600, 8, NOPARITY, ONE5STOPBITS), {{1, 9600}}},
      {LineSettings(9600, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_HANDSHAKE),
       {{1, 9600}, {2, 8}, {3, 1}, {4, 1}}},
  };
  // Baud 0 is refused at the first step, so nothing is sent. One and a half stop bits with 8 data
  // bits are refused after the baud rate. DTR handshake is refused at the control step, after the
  // four line settings.
  for (const auto& [dcb, settings] : refused)
    EXPECT_EQ(SettingsFor(DescribeLine(dcb)), settings) << int{dcb.StopBits} << " " << dcb.fDtrControl;
}

TEST(ComPortCommands, OnlyModemLinesMayGoUnansweredAndTheQueryAfterNeverSharesTheirCommand) {
  using namespace comport;
  // Only SET-CONTROL values that set DTR or RTS count; the flow-control value, and the DTR value
  // under another command, do not.
  EXPECT_TRUE(DrivesAModemLine({kSetControl, kDtrOn}));
  EXPECT_TRUE(DrivesAModemLine({kSetControl, kDtrOff}));
  EXPECT_TRUE(DrivesAModemLine({kSetControl, kRtsOn}));
  EXPECT_TRUE(DrivesAModemLine({kSetControl, kRtsOff}));
  EXPECT_FALSE(DrivesAModemLine({kSetControl, kNoFlowControl}));
  EXPECT_FALSE(DrivesAModemLine({kSetDataSize, kDtrOn}));
  // For each command that changes the line, the query sent after it uses a different command and
  // asks with value 0.
  for (const BYTE command : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl}) {
    const Setting query = AlwaysAnsweredQueryAfter({command, 1});
    EXPECT_NE(query.command, command);
    EXPECT_EQ(query.value, 0u);
  }
}

TEST(ComPortCommands, NotificationsBecomeCommEventsAndErrors) {
  using namespace comport;
  // Bits 0x01, 0x02, 0x04 and 0x08 map to CTS, DSR, RING and RLSD; 0x10 alone raises no event;
  // 0xFF gives all four.
  const std::tuple<BYTE, DWORD> modem[] = {
      {0x00, 0},
      {0x10, 0},
      {0x01 | 0x10, EV_CTS},
      {0x02, EV_DSR},
      {0x04, EV_RING},
      {0x08, EV_RLSD},
      {0xFF, EV_CTS | EV_DSR | EV_RING | EV_RLSD},
  };
  for (const auto& [state, events] : modem) EXPECT_EQ(CommEventsFromModemState(state), events) << int{state};
  // 0x02, 0x04 and 0x08 give EV_ERR with overrun, parity and framing errors; 0x10 gives EV_BREAK
  // and CE_BREAK; 0x1E sums them all.
  const std::tuple<BYTE, DWORD, DWORD> line[] = {
      {0x01, 0, 0},  // data ready: the bytes themselves say so
      {0x02, EV_ERR, CE_OVERRUN},
      {0x04, EV_ERR, CE_RXPARITY},
      {0x08, EV_ERR, CE_FRAME},
      {0x10, EV_BREAK, CE_BREAK},
      {0x1E, EV_ERR | EV_BREAK, CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK},
  };
  for (const auto& [state, events, errors] : line) {
    EXPECT_EQ(CommEventsFromLineState(state), events) << int{state};
    EXPECT_EQ(CommErrorsFromLineState(state), errors) << int{state};
  }
}

}  // namespace
}  // namespace varnel::posix
