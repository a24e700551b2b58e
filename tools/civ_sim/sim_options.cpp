/*
 * Turns the simulator's arguments into SimOptions or a one-line error. ParseCommandLine reads the
 * arguments once, in order, and checks each option's value with the small parsers here: a hex
 * radio address, a decimal number, a frame length with optional count, and a dotted IPv4 address.
 * It gives up at the first bad value. Options whose meaning depends on others are held in locals
 * and settled after the loop, so they may come in any order.
 */
#include "civ_sim/sim_options.h"

#include <algorithm>
#include <charconv>

#include "civ_sim/lan_account.h"
#include "civ_sim/stream_frames.h"
#include "frame/civ_bytes.h"
#include "icom_lan/udp_stream.h"

namespace varnel::civsim {

namespace {

// Radio addresses 01..DF; 00 is the broadcast address and E0 upwards are
// controllers and the framing codes.
constexpr unsigned kHighestRadioAddress = 0xDF;

// Takes the whole of `text` as one number in `base`: "12" gives 12. "", " 12", "12x" and "+12"
// give nothing, as does "-1" for an unsigned Number and any value too large for Number. A hex
// prefix is not accepted, so callers strip it first.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Accepts one or two hex digits after an optional 0x or 0X, in either case: "A4", "a4" and "0xA4"
// all give A4. The broadcast address and anything above DF are refused. So are three or more
// digits, even "0A4", whose value would fit. "0x" alone leaves nothing, and ParseNumber fails it.
std::optional<std::uint8_t> ParseAddress(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() > 2) return std::nullopt;
  const auto value = ParseNumber<unsigned>(text, 16);
  if (!value || *value == CIV_BROADCAST_ADDRESS || *value > kHighestRadioAddress) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// The speeds a serial line can be set to, about.
constexpr std::uint32_t kLowestBaud = 50;
constexpr std::uint32_t kHighestBaud = 4000000;

// Reads BYTES_PER_FRAME[:COUNT]: "64:1000" gives 1000 frames of 64 bytes, and "64" leaves the
// count unset, which means endless. "64:" and "64:0" fail. With no colon, find gives npos and
// substr takes the whole text. The pace is left unset here; ParseCommandLine adds it from --rate.
std::optional<StreamSettings> ParseStream(std::string_view text) {
  StreamSettings stream;
  const auto colon = text.find(':');
  const auto length = ParseNumber<std::size_t>(text.substr(0, colon));
  if (!length || *length < kMinStreamFrameLength || *length > kMaxStreamFrameLength) return std::nullopt;
  stream.frameLength = *length;
  if (colon != std::string_view::npos) {
    const auto count = ParseNumber<std::uint64_t>(text.substr(colon + 1));
    if (!count || *count == 0) return std::nullopt;
    stream.count = count;
  }
  return stream;
}

// Four decimal numbers 0..255 with dots between them.
std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t ipv4 = 0;
  for (int part = 0; part < 4; ++part) {
    const auto dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    const auto value = ParseNumber<unsigned>(text.substr(0, dot));
    if (!value || *value > 255) return std::nullopt;
    ipv4 = ipv4 << 8 | *value;
    // On the fourth part, dot equals the text's size, so min keeps remove_prefix within the text.
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return ipv4;
}

// The audio port, reported beside the CI-V port, is the one after it.
constexpr unsigned kHighestControlPort = 65533;

}  // namespace

// Each option is checked as it comes, and the first error returns at once with no options. A later
// repeat of an option overrides the earlier one. Anything not listed is an unknown option,
// including a stray value such as the "5" in "--echo 5".
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  SimOptions options;
  std::optional<std::uint64_t> bytesPerSecond;  // --rate may come before --stream
  std::optional<std::uint8_t> address;          // --model may come after --address
  std::optional<std::uint16_t> lanPort;
  std::optional<std::uint32_t> lanBind;
  std::optional<std::string_view> user;
  std::optional<std::string_view> passwordFile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the argument after the option and moves i past it, so the loop never reads the value
    // as an option. When the option is last it yields nothing, and each caller reports that with
    // the same message as a bad value.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--echo") {
      options.radio.echo = true;
    } else if (arg == "--transceive") {
      options.radio.transceive = true;
    } else if (arg == "--no-register") {
      options.registerPort = false;
    } else if (arg == "--address") {
      const auto text = value();
      const auto parsedAddress = text ? ParseAddress(*text) : std::nullopt;
      if (!parsedAddress) return {std::nullopt, "--address needs a radio address in hex, 01 to DF"};
      address = parsedAddress;
    } else if (arg == "--model") {
      const auto text = value();
      const auto model = text ? ParseAddress(*text) : std::nullopt;
      if (!model) return {std::nullopt, "--model needs a model ID (its default address) in hex, 01 to DF"};
      // The model goes straight into the settings while the address waits for the end of the loop.
      // So "--address 70 --model A4" and "--model A4 --address 70" both give address 70 with model
      // A4.
      options.radio.modelId = *model;
    } else if (arg == "--baud") {
      const auto text = value();
      const auto baud = text ? ParseNumber<std::uint32_t>(*text) : std::nullopt;
      if (!baud || *baud < kLowestBaud || *baud > kHighestBaud) {
        return {std::nullopt, "--baud needs a speed in baud, " + std::to_string(kLowestBaud) + " to " +
                                  std::to_string(kHighestBaud)};
      }
      // The speed stays unset unless given, and that is what the LAN check after the loop tests.
      options.radio.baud = baud;
    } else if (arg == "--freq") {
      const auto text = value();
      const auto hz = text ? ParseNumber<std::uint64_t>(*text) : std::nullopt;
      if (!hz || *hz < kLowestFrequencyHz || *hz > kHighestFrequencyHz) {
        return {std::nullopt, "--freq needs a frequency in Hz, 30000 to 74800000"};
      }
      options.radio.frequencyHz = *hz;
    } else if (arg == "--stream") {
      const auto text = value();
      const auto stream = text ? ParseStream(*text) : std::nullopt;
      if (!stream) {
        return {std::nullopt, "--stream needs BYTES_PER_FRAME[:COUNT], " +
                                  std::to_string(kMinStreamFrameLength) + " to " +
                                  std::to_string(kMaxStreamFrameLength) + " bytes, COUNT at least 1"};
      }
      options.stream = stream;
    } else if (arg == "--rate") {
      const auto text = value();
      const auto rate = text ? ParseNumber<std::uint64_t>(*text) : std::nullopt;
      // Zero is refused because StreamPacer divides by the pace when it works out due times.
      if (!rate || *rate == 0) return {std::nullopt, "--rate needs a number of bytes per second, at least 1"};
      bytesPerSecond = rate;
    } else if (arg == "--lan") {
      const auto text = value();
      const auto port = text ? ParseNumber<unsigned>(*text) : std::nullopt;
      // Zero passes and stands for free ports. The upper bound leaves room above the control port:
      // 65533 puts the CI-V port at 65534.
      if (!port || *port > kHighestControlPort) {
        return {std::nullopt, "--lan needs a UDP control port, 1 to " + std::to_string(kHighestControlPort) +
                                  ", or 0 for free ports"};
      }
      lanPort = static_cast<std::uint16_t>(*port);
    } else if (arg == "--lan-bind") {
      const auto text = value();
      lanBind = text ? ParseIpv4(*text) : std::nullopt;
      if (!lanBind) return {std::nullopt, "--lan-bind needs an IPv4 address, such as 192.168.1.20"};
    } else if (arg == "--user") {
      user = value();
      // A missing name is reported as "is missing"; otherwise CredentialProblem gives the reason.
      // That reason never quotes the text, so the message never holds the name given.
      const auto problem = user ? CredentialProblem(*user) : std::optional<std::string>("is missing");
      if (problem) return {std::nullopt, "--user needs a user name: the name " + *problem};
    } else if (arg == "--password-file") {
      passwordFile = value();
      // Only the file name is checked here; Main reads the password and checks it once parsing
      // succeeds.
      if (!passwordFile || passwordFile->empty()) return {std::nullopt, "--password-file needs a file name"};
    } else {
      return {std::nullopt, "unknown option " + std::string(arg)};
    }
  }
  // A model sits at its default address unless moved.
  options.radio.address = address.value_or(options.radio.modelId);
  // The pace is attached only after all arguments are read, which lets --rate come before
  // --stream. --rate with no stream at all is an error rather than being ignored.
  if (bytesPerSecond) {
    if (!options.stream) return {std::nullopt, "--rate paces the frames of --stream; give --stream too"};
    options.stream->bytesPerSecond = bytesPerSecond;
  }
  // Outside LAN mode the LAN-only options are refused rather than ignored; without them the
  // pseudo-terminal options are complete.
  if (!lanPort) {
    if (lanBind || user || passwordFile) {
      return {std::nullopt, "--lan-bind, --user and --password-file belong to --lan; give --lan too"};
    }
    return {options, {}};
  }
  // Both credentials are required; --lan-bind is optional.
  if (!user || !passwordFile) return {std::nullopt, "--lan needs --user and --password-file"};
  if (options.stream) {
    // The pty's line paces an unpaced stream; a LAN has no line.
    if (!options.stream->bytesPerSecond) return {std::nullopt, "--stream with --lan needs --rate"};
    // Each stream frame must fit in one CI-V packet.
    if (options.stream->frameLength > icom_lan::kMaxCivFrame) {
      return {std::nullopt, "--stream with --lan sends frames of at most " +
                                std::to_string(icom_lan::kMaxCivFrame) + " bytes, one a packet"};
    }
  }
  if (options.radio.baud) return {std::nullopt, "a LAN has no line speed: --baud is not for --lan"};
  // Without --lan-bind the server binds to loopback only.
  options.lan =
      LanSettings{*lanPort, lanBind.value_or(kLoopbackIpv4), std::string(*user), std::string(*passwordFile)};
  return {options, {}};
}

// Some limits appear here only as literal text, such as the 1024-byte LAN frame and the frequency
// range. The parser's messages for baud and frame length are built from the constants.
std::string UsageText() {
  return "Usage: civ-transceiver-sim [--model HEX] [--address HEX] [--baud N] [--freq HZ]\n"
         "                           [--echo] [--transceive]\n"
         "                           [--stream BYTES_PER_FRAME[:COUNT] [--rate BYTES_PER_SECOND]]\n"
         "                           [--no-register]\n"
         "       civ-transceiver-sim --lan PORT --user NAME --password-file FILE\n"
         "                           [--lan-bind ADDRESS] [--model HEX] [--address HEX]\n"
         "                           [--freq HZ] [--echo] [--transceive]\n"
         "                           [--stream BYTES_PER_FRAME[:COUNT] --rate BYTES_PER_SECOND]\n"
         "\n"
         "A simulated Icom IC-7300 on a pseudo-terminal, or on the network as Icom's\n"
         "network radios are (--lan), speaking CI-V: it answers read and set frequency\n"
         "(03, 05, 00), read and set mode (04, 06, 01), VFO select (07), split (0F),\n"
         "RF gain and power (14 02, 14 0A), the S-meter and SWR meter (15 02, 15 12),\n"
         "PTT (1C 00), read ID (19 00, also sent to the broadcast address 00) and the\n"
         "IC-7300's per-VFO frequency and mode (25, 26, as Hamlib uses them), with\n"
         "FB/FA as a radio does.\n"
         "\n"
         "  --model HEX     the model ID it answers read ID with, which is the model's\n"
         "                  default address: A4 an IC-705, B6 an IC-7300MK2, 98 an\n"
         "                  IC-7610 ... (default 94, IC-7300); it still behaves as an\n"
         "                  IC-7300 otherwise\n"
         "  --address HEX   the radio's CI-V address, 01 to DF (default: the model's)\n"
         "  --baud N        the radio's CI-V speed: it answers in clear only while the\n"
         "                  controller's side of the line is set to N baud; at any other\n"
         "                  speed the controller reads its answers garbled, as a UART at\n"
         "                  the wrong speed does, and never as a frame (default: answers\n"
         "                  at any speed, as a USB port does)\n"
         "  --freq HZ       the starting frequency (default 14074000)\n"
         "  --echo          return every frame received first, as a shared CI-V bus does\n"
         "                  (at any speed: the echo is the controller's own signal); on\n"
         "                  the LAN, as the IC-7610 does there\n"
         "  --transceive    broadcast frequency and mode changes to address 00\n"
         "  --stream BYTES_PER_FRAME[:COUNT]\n"
         "                  send data frames FE FE E0 <radio> 7F <4-byte BCD sequence>\n"
         "                  <filler> FD back to back as fast as the line takes them,\n"
         "                  COUNT of them or without end, starting at once\n"
         "  --rate BYTES_PER_SECOND\n"
         "                  send the stream's frames at this pace instead, whole frames\n"
         "                  as they fall due, counted from the start; with --lan (where\n"
         "                  it is needed) one frame a packet, at most 1024 bytes, to the\n"
         "                  client that streams, the pace counted from its CI-V open\n"
         "  --no-register   do not add the port to Varnel's port map\n"
         "\n"
         "  --lan PORT      serve Icom's LAN protocol over UDP instead: the control port\n"
         "                  PORT and the CI-V port PORT+1 (0: two free ports), one\n"
         "                  client streaming at a time (the others are told it is busy,\n"
         "                  with its computer name and address); a client silent for\n"
         "                  15 s is dropped. No pseudo-terminal, nothing in the port\n"
         "                  map; not with --baud (a LAN has no line speed)\n"
         "  --lan-bind ADDRESS\n"
         "                  the IPv4 address to serve on (default 127.0.0.1). The\n"
         "                  protocol has no encryption: the password is only obfuscated\n"
         "                  and the CI-V goes in clear, so serve no network you do not\n"
         "                  trust\n"
         "  --user NAME     the user name a client must log in with (1 to 16 printable\n"
         "                  ASCII characters)\n"
         "  --password-file FILE\n"
         "                  the password, on the file's first line (1 to 16 printable\n"
         "                  ASCII characters); the file must be readable by its owner\n"
         "                  only (chmod 600)\n"
         "\n"
         "When ready it prints \"COM<n> <pty path>\" (\"- <pty path>\" with --no-register),\n"
         "or with --lan \"LAN <address>:<control port>\" once its sockets are bound, and\n"
         "serves until Ctrl+C, SIGTERM or the end of its standard input. A number typed\n"
         "on its standard input (in Hz) turns the dial. With --lan each client's login,\n"
         "refusals, stream, CI-V open and close and goodbye are logged on standard\n"
         "error, with its address.\n";
}

std::string Ipv4Text(std::uint32_t ipv4) {
  return std::to_string(ipv4 >> 24) + "." + std::to_string(ipv4 >> 16 & 0xFF) + "." +
         std::to_string(ipv4 >> 8 & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

}  // namespace varnel::civsim
