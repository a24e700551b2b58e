/*
 * Turns a LineDescription into an ordered list of Settings and encodes each one as a Telnet
 * sub-negotiation. It also decodes server replies back into Settings and maps notification bytes
 * to comm events and CE_* errors. A Setting is a command byte with a 32-bit value. Only the baud
 * rate uses all four bytes; every other command sends the low byte. No state is kept: each
 * function works on its arguments alone.
 */
#include "comm/com_port_control.h"

#include "comm/telnet_codec.h"

namespace varnel::posix::comport {
namespace {

// SettingsFor indexes these by the line's parity and stop-bit values, which must therefore lie in
// 0–4 and 0–2.
constexpr BYTE kParityValues[] = {1, 2, 3, 4, 5};  // by DCB Parity: none, odd, even, mark, space
constexpr BYTE kStopSizeValues[] = {1, 3, 2};      // by DCB StopBits: one, one and a half, two

bool IsServerCommand(BYTE command) {
  // These are the only commands whose server messages ParseServerMessage accepts.
  return command == kSetBaudRate || command == kSetDataSize || command == kSetParity ||
         command == kSetStopSize || command == kSetControl || command == kNotifyLineState ||
         command == kNotifyModemState || command == kSetLineStateMask || command == kSetModemStateMask ||
         command == kPurgeData;
}

}  // namespace

void AppendCommand(std::vector<BYTE>& out, const Setting& setting) {
  std::vector<BYTE> body{setting.command};
  // The rate is sent most significant byte first, so 9600 (0x00002580) becomes 00 00 25 80. Other
  // values keep only their low byte.
  if (setting.command == kSetBaudRate) {
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<BYTE>(setting.value >> shift));
  } else {
    body.push_back(static_cast<BYTE>(setting.value));
  }
  telnet::AppendSubnegotiation(out, telnet::kComPortOption, body);
}

std::optional<Setting> ParseServerMessage(std::span<const BYTE> body) {
  // A message needs the command and at least one value byte, and a baud rate needs four. For
  // example, {101, 0, 0, 0x25, 0x80} gives {kSetBaudRate, 9600}. Command bytes under 100 are
  // rejected, and extra trailing bytes are ignored.
  if (body.size() < 2 || body[0] < kServerOffset) return std::nullopt;
  const BYTE command = static_cast<BYTE>(body[0] - kServerOffset);
  if (!IsServerCommand(command)) return std::nullopt;
  if (command == kSetBaudRate) {
    if (body.size() < 5) return std::nullopt;
    const std::uint32_t rate = (std::uint32_t{body[1]} << 24) | (std::uint32_t{body[2]} << 16) |
                               (std::uint32_t{body[3]} << 8) | std::uint32_t{body[4]};
    return Setting{command, rate};
  }
  return Setting{command, body[1]};
}

std::vector<Setting> SettingsFor(const LineDescription& line) {
  std::vector<Setting> settings;
  if (line.Applies(LineStep::kBaudRate)) settings.push_back({kSetBaudRate, line.baudRate});
  if (line.Applies(LineStep::kLineControl)) {
    settings.push_back({kSetDataSize, line.dataBits});
    settings.push_back({kSetParity, kParityValues[line.parity]});
    settings.push_back({kSetStopSize, kStopSizeValues[line.stopBits]});
  }
  if (line.Applies(LineStep::kFlowControl)) {
    // Hardware flow takes precedence over XON/XOFF. XON/XOFF is chosen when either direction uses
    // it.
    const BYTE flow = line.hardwareFlow                         ? kHardwareFlowControl
                      : line.xonXoffOutput || line.xonXoffInput ? kXonXoffFlowControl
                                                                : kNoFlowControl;
    settings.push_back({kSetControl, flow});
    settings.push_back({kSetControl, line.dtrRaised ? kDtrOn : kDtrOff});
    // With hardware flow the server drives RTS.
    if (line.rts != RtsLine::kFollowsFlow) settings.push_back(RtsSetting(line.rts == RtsLine::kRaised));
  }
  return settings;
}

Setting RtsSetting(bool raised) { return {kSetControl, raised ? kRtsOn : kRtsOff}; }

bool DrivesAModemLine(const Setting& setting) {
  return setting.command == kSetControl && (setting.value == kDtrOn || setting.value == kDtrOff ||
                                            setting.value == kRtsOn || setting.value == kRtsOff);
}

Setting AlwaysAnsweredQueryAfter(const Setting& setting) {
  // The query carries value 0 and never repeats the command just sent. A baud-rate setting is
  // followed by a data-size query, and any other setting by a baud-rate query.
  return {setting.command == kSetBaudRate ? kSetDataSize : kSetBaudRate, 0};
}

DWORD CommEventsFromModemState(BYTE state) {
  DWORD events = 0;
  // Each of the low four bits maps to one event, and higher bits add none.
  if (state & 0x01) events |= EV_CTS;
  if (state & 0x02) events |= EV_DSR;
  if (state & 0x04) events |= EV_RING;  // the ring signal's trailing edge
  if (state & 0x08) events |= EV_RLSD;
  return events;
}

DWORD CommEventsFromLineState(BYTE state) {
  DWORD events = 0;
  // Any of the three error bits gives a single EV_ERR. For example, 0x12 gives EV_ERR | EV_BREAK.
  if (state & (0x02 | 0x04 | 0x08)) events |= EV_ERR;
  if (state & 0x10) events |= EV_BREAK;
  return events;
}

DWORD CommErrorsFromLineState(BYTE state) {
  DWORD errors = 0;
  // Uses the same bits as CommEventsFromLineState, but keeps each error apart: 0x06 gives
  // CE_OVERRUN | CE_RXPARITY.
  if (state & 0x02) errors |= CE_OVERRUN;
  if (state & 0x04) errors |= CE_RXPARITY;
  if (state & 0x08) errors |= CE_FRAME;
  if (state & 0x10) errors |= CE_BREAK;
  return errors;
}

}  // namespace varnel::posix::comport
