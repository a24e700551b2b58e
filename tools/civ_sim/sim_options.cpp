#include "civ_sim/sim_options.h"

#include <charconv>

#include "civ_sim/stream_frames.h"

namespace varnel::civsim {

namespace {

// Radio addresses 01..DF; 00 is the broadcast address and E0 upwards are
// controllers and the framing codes.
constexpr unsigned kHighestRadioAddress = 0xDF;

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> ParseAddress(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() > 2) return std::nullopt;
  const auto value = ParseNumber<unsigned>(text, 16);
  if (!value || *value == kBroadcastAddress || *value > kHighestRadioAddress) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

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

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  SimOptions options;
  std::optional<std::uint64_t> bytesPerSecond;  // --rate may come before --stream
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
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
      const auto address = text ? ParseAddress(*text) : std::nullopt;
      if (!address) return {std::nullopt, "--address needs a radio address in hex, 01 to DF"};
      options.radio.address = *address;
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
      if (!rate || *rate == 0) return {std::nullopt, "--rate needs a number of bytes per second, at least 1"};
      bytesPerSecond = rate;
    } else {
      return {std::nullopt, "unknown option " + std::string(arg)};
    }
  }
  if (bytesPerSecond) {
    if (!options.stream) return {std::nullopt, "--rate paces the frames of --stream; give --stream too"};
    options.stream->bytesPerSecond = bytesPerSecond;
  }
  return {options, {}};
}

std::string UsageText() {
  return "Usage: civ-transceiver-sim [--address HEX] [--freq HZ] [--echo] [--transceive]\n"
         "                           [--stream BYTES_PER_FRAME[:COUNT] [--rate BYTES_PER_SECOND]]\n"
         "                           [--no-register]\n"
         "\n"
         "A simulated Icom IC-7300 on a pseudo-terminal, speaking CI-V: it answers read\n"
         "and set frequency (03, 05, 00), read and set mode (04, 06, 01), VFO select (07),\n"
         "read address (19 00) and the IC-7300's per-VFO frequency and mode (25, 26, as\n"
         "Hamlib uses them), with FB/FA as a radio does.\n"
         "\n"
         "  --address HEX   the radio's CI-V address, 01 to DF (default 94)\n"
         "  --freq HZ       the starting frequency (default 14074000)\n"
         "  --echo          return every frame received first, as a shared CI-V bus does\n"
         "  --transceive    broadcast frequency and mode changes to address 00\n"
         "  --stream BYTES_PER_FRAME[:COUNT]\n"
         "                  send data frames FE FE E0 <radio> 7F <4-byte BCD sequence>\n"
         "                  <filler> FD back to back as fast as the line takes them,\n"
         "                  COUNT of them or without end, starting at once\n"
         "  --rate BYTES_PER_SECOND\n"
         "                  send the stream's frames at this pace instead, whole frames\n"
         "                  as they fall due, counted from the start\n"
         "  --no-register   do not add the port to Varnel's port map\n"
         "\n"
         "When ready it prints \"COM<n> <pty path>\" (\"- <pty path>\" with --no-register)\n"
         "and serves until Ctrl+C, SIGTERM or the end of its standard input. A number\n"
         "typed on its standard input (in Hz) turns the dial.\n";
}

}  // namespace varnel::civsim
