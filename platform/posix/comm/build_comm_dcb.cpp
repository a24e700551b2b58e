// BuildCommDCBA: the device-definition text of the MODE command, in its two
// forms: "baud=9600 parity=N data=8 stop=1" and the older "9600,n,8,1".
#include <cctype>
#include <optional>
#include <string_view>

#include "api/win32_comm.h"

namespace {

// Lowers each character through unsigned char so bytes above 127 stay valid for tolower; the
// lengths must match exactly, so "Baud" equals "baud" but "baud " does not.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Accepts plain digits only, with no sign or spaces, and empty text gives nothing. The ten-digit
// limit keeps the 64-bit sum from overflowing, since it is at most 9999999999. The MAXDWORD check
// then rejects values such as "4294967296".
std::optional<DWORD> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > MAXDWORD) return std::nullopt;
  return static_cast<DWORD>(value);
}

std::optional<BYTE> ParseParity(std::string_view text) {
  // Only a single letter in either case is accepted: "e" and "E" both give EVENPARITY, while
  // "none" is rejected.
  if (text.size() != 1) return std::nullopt;
  switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'n':
      return NOPARITY;
    case 'o':
      return ODDPARITY;
    case 'e':
      return EVENPARITY;
    case 'm':
      return MARKPARITY;
    case 's':
      return SPACEPARITY;
    default:
      return std::nullopt;
  }
}

std::optional<BYTE> ParseDataBits(std::string_view text) {
  // Takes one digit from 5 to 8 and stores the number itself, so '8' gives 8.
  if (text.size() != 1 || text[0] < '5' || text[0] > '8') return std::nullopt;
  return static_cast<BYTE>(text[0] - '0');
}

std::optional<BYTE> ParseStopBits(std::string_view text) {
  // Only the exact text matches: "1.5" works, but "1,5", "01" and "2.0" do not.
  if (text == "1") return ONESTOPBIT;
  if (text == "1.5") return ONE5STOPBITS;
  if (text == "2") return TWOSTOPBITS;
  return std::nullopt;
}

// on / off, and for the line keys hs (handshake) and tg (toggle).
std::optional<DWORD> ParseSwitch(std::string_view text, bool allowHandshake, bool allowToggle) {
  // The values are stored straight into the DCB field by ApplyKey. "hs" counts only when
  // allowHandshake is set and "tg" only when allowToggle is set, so "dtr=tg" fails.
  if (EqualsIgnoringCase(text, "on")) return 1;
  if (EqualsIgnoringCase(text, "off")) return 0;
  if (allowHandshake && EqualsIgnoringCase(text, "hs")) return 2;
  if (allowToggle && EqualsIgnoringCase(text, "tg")) return 3;
  return std::nullopt;
}

// Without stop bits given, MODE uses 2 at 110 baud and 1 otherwise.
void DefaultStopBits(DCB& dcb) { dcb.StopBits = dcb.BaudRate == CBR_110 ? TWOSTOPBITS : ONESTOPBIT; }

// Two-digit rates of the old form are the MODE abbreviations ("96" = 9600).
DWORD ExpandAbbreviatedRate(DWORD rate) {
  // Only the listed two-digit values change. Others, such as 14 or 57600, pass through unchanged,
  // so "96" and "9600" set the same rate.
  switch (rate) {
    case 11:
      return 110;
    case 15:
      return 150;
    case 30:
      return 300;
    case 60:
      return 600;
    case 12:
      return 1200;
    case 24:
      return 2400;
    case 48:
      return 4800;
    case 96:
      return 9600;
    case 19:
      return 19200;
    default:
      return rate;
  }
}

// "9600,n,8,1[,x|,p]": a missing field keeps its value; the flow letter
// chooses XON/XOFF (x), hardware handshaking (p), or, when absent, neither.
bool ParseOldForm(std::string_view text, DCB& dcb) {
  // Splits on commas into at most five fields, and a sixth makes the text fail. For example,
  // "96,,8" gives "96", "" and "8" with count 3. A trailing comma adds an empty field.
  std::string_view fields[5];
  std::size_t count = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    if (count == 5) return false;
    fields[count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // The rate is required, so an empty first field, as in ",n,8,1", fails.
  const std::optional<DWORD> rate = ParseDecimal(fields[0]);
  if (!rate) return false;
  dcb.BaudRate = ExpandAbbreviatedRate(*rate);
  if (count > 1 && !fields[1].empty()) {
    const auto parity = ParseParity(fields[1]);
    if (!parity) return false;
    dcb.Parity = *parity;
  }
  if (count > 2 && !fields[2].empty()) {
    const auto data = ParseDataBits(fields[2]);
    if (!data) return false;
    dcb.ByteSize = *data;
  }
  // Parity and data bits keep their old value when their field is missing or empty. Stop bits do
  // not: they are reset by the 110-baud rule.
  if (count > 3 && !fields[3].empty()) {
    const auto stop = ParseStopBits(fields[3]);
    if (!stop) return false;
    dcb.StopBits = *stop;
  } else {
    DefaultStopBits(dcb);
  }
  // The flow settings are always overwritten in this form. No flow field, or an empty one, clears
  // both XON/XOFF and hardware flow.
  const std::string_view flow = count > 4 ? fields[4] : std::string_view();
  const bool xonXoff = EqualsIgnoringCase(flow, "x");
  const bool hardware = EqualsIgnoringCase(flow, "p");
  if (!flow.empty() && !xonXoff && !hardware) return false;
  dcb.fOutX = dcb.fInX = xonXoff;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = hardware;
  // Without "p", DTR and RTS are set to enabled rather than left as they were.
  dcb.fDtrControl = hardware ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  return true;
}

bool ApplyKey(std::string_view key, std::string_view value, DCB& dcb, bool& stopGiven) {
  // Applies a value only when it parsed, and returns false otherwise, which makes ParseKeyForm
  // reject the whole text.
  auto set = [](auto parsed, auto apply) {
    if (!parsed) return false;
    apply(*parsed);
    return true;
  };
  if (EqualsIgnoringCase(key, "baud")) return set(ParseDecimal(value), [&](DWORD v) { dcb.BaudRate = v; });
  if (EqualsIgnoringCase(key, "parity")) return set(ParseParity(value), [&](BYTE v) { dcb.Parity = v; });
  if (EqualsIgnoringCase(key, "data")) return set(ParseDataBits(value), [&](BYTE v) { dcb.ByteSize = v; });
  if (EqualsIgnoringCase(key, "stop")) {
    // The flag is set before the value is checked. A bad value fails the whole text, so the flag
    // matters only on success.
    stopGiven = true;
    return set(ParseStopBits(value), [&](BYTE v) { dcb.StopBits = v; });
  }
  // The time-out switch belongs to the time-outs, not to the DCB.
  if (EqualsIgnoringCase(key, "to")) return ParseSwitch(value, false, false).has_value();
  if (EqualsIgnoringCase(key, "xon")) {
    return set(ParseSwitch(value, false, false), [&](DWORD v) { dcb.fOutX = dcb.fInX = v; });
  }
  if (EqualsIgnoringCase(key, "odsr"))
    return set(ParseSwitch(value, false, false), [&](DWORD v) { dcb.fOutxDsrFlow = v; });
  if (EqualsIgnoringCase(key, "octs"))
    return set(ParseSwitch(value, false, false), [&](DWORD v) { dcb.fOutxCtsFlow = v; });
  if (EqualsIgnoringCase(key, "dtr"))
    return set(ParseSwitch(value, true, false), [&](DWORD v) { dcb.fDtrControl = v; });
  if (EqualsIgnoringCase(key, "rts"))
    return set(ParseSwitch(value, true, true), [&](DWORD v) { dcb.fRtsControl = v; });
  if (EqualsIgnoringCase(key, "idsr")) {
    return set(ParseSwitch(value, false, false), [&](DWORD v) { dcb.fDsrSensitivity = v; });
  }
  // Any unknown key fails the whole definition.
  return false;
}

// "key=value" pairs separated by spaces; a value ends at a space or the end.
bool ParseKeyForm(std::string_view text, DCB& dcb) {
  // baudGiven lets the stop-bit default apply only when a baud rate is given without stop bits.
  // "baud=110" gives two stop bits, while "parity=e" alone keeps the old stop bits.
  bool baudGiven = false;
  bool stopGiven = false;
  bool any = false;
  while (!text.empty()) {
    const std::size_t equals = text.find('=');
    // The key must be non-empty: "=9600", or text with no '=', fails.
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = text.substr(0, equals);
    // A space inside the key, as in "baud 9600=x", fails.
    if (key.find(' ') != std::string_view::npos) return false;
    text.remove_prefix(equals + 1);
    const std::size_t end = text.find(' ');
    // The value runs to the next space. "baud=" gives an empty value, which ParseDecimal rejects.
    const std::string_view value = text.substr(0, end);
    if (!ApplyKey(key, value, dcb, stopGiven)) return false;
    baudGiven = baudGiven || EqualsIgnoringCase(key, "baud");
    any = true;
    // Moves past the value, then past any run of spaces, so trailing spaces are allowed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  if (baudGiven && !stopGiven) DefaultStopBits(dcb);
  return any;
}

// An optional "COMn:" in front of the definition (n from 1 on).
std::string_view SkipPortPrefix(std::string_view text, bool& bad) {
  // Only "COM" followed by a digit is looked at, so "COMX:" or "COM" comes back unchanged.
  if (text.size() < 4 || !EqualsIgnoringCase(text.substr(0, 3), "com") ||
      !std::isdigit(static_cast<unsigned char>(text[3]))) {
    return text;
  }
  std::size_t i = 3;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size() || text[i] != ':') return text;  // not a prefix: left to the parsers to reject
  // "COM0:" or an unparsable number sets bad, which fails the whole definition. The prefix is
  // still removed.
  const auto number = ParseDecimal(text.substr(3, i - 3));
  if (!number || *number == 0) bad = true;
  text.remove_prefix(i + 1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

// Fields the text does not mention keep the values from the caller's DCB. Null pointers fail with
// ERROR_INVALID_PARAMETER.
BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) {
  if (!definition || !dcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Parsed into a copy, written back only when the whole text is good.
  DCB parsed = *dcb;
  // DCBlength is set to sizeof(DCB) whatever the caller passed in.
  parsed.DCBlength = sizeof(DCB);
  bool bad = false;
  // Any comma selects the old form. For example, "baud=9600,x" goes to ParseOldForm and fails on
  // its first field. Spaces after a prefix are skipped, but a definition that itself begins with a
  // space is rejected.
  const std::string_view text = SkipPortPrefix(definition, bad);
  const bool good =
      !bad && !text.empty() && text.front() != ' ' &&
      (text.find(',') != std::string_view::npos ? ParseOldForm(text, parsed) : ParseKeyForm(text, parsed));
  if (!good) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dcb = parsed;
  return TRUE;
}
