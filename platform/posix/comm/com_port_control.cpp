#include "comm/com_port_control.h"

#include "comm/telnet_codec.h"

namespace varnel::posix::comport {
namespace {

constexpr BYTE kParityValues[] = {1, 2, 3, 4, 5};  // by DCB Parity: none, odd, even, mark, space
constexpr BYTE kStopSizeValues[] = {1, 3, 2};      // by DCB StopBits: one, one and a half, two

bool IsServerCommand(BYTE command) {
  return command == kSetBaudRate || command == kSetDataSize || command == kSetParity ||
         command == kSetStopSize || command == kSetControl || command == kNotifyLineState ||
         command == kNotifyModemState || command == kSetLineStateMask || command == kSetModemStateMask ||
         command == kPurgeData;
}

}  // namespace

void AppendCommand(std::vector<BYTE>& out, const Setting& setting) {
  std::vector<BYTE> body{setting.command};
  if (setting.command == kSetBaudRate) {
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<BYTE>(setting.value >> shift));
  } else {
    body.push_back(static_cast<BYTE>(setting.value));
  }
  telnet::AppendSubnegotiation(out, telnet::kComPortOption, body);
}

std::optional<Setting> ParseServerMessage(std::span<const BYTE> body) {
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

std::optional<std::vector<Setting>> SettingsFor(const DCB& dcb) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS) {
    return std::nullopt;
  }
  // DTR handshaking and DSR-gated flow have no command.
  if (dcb.fDtrControl >= DTR_CONTROL_HANDSHAKE || dcb.fOutxDsrFlow || dcb.fDsrSensitivity)
    return std::nullopt;
  const bool hardwareFlow = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  BYTE flow = kNoFlowControl;
  if (hardwareFlow)
    flow = kHardwareFlowControl;
  else if (dcb.fOutX || dcb.fInX)
    flow = kXonXoffFlowControl;
  std::vector<Setting> settings{
      {kSetBaudRate, dcb.BaudRate},
      {kSetDataSize, dcb.ByteSize},
      {kSetParity, kParityValues[dcb.Parity]},
      {kSetStopSize, kStopSizeValues[dcb.StopBits]},
      {kSetControl, flow},
      {kSetControl, dcb.fDtrControl == DTR_CONTROL_ENABLE ? kDtrOn : kDtrOff},
  };
  // With hardware flow the server drives RTS; with toggle it rests low.
  if (!hardwareFlow) settings.push_back(RtsSetting(dcb.fRtsControl == RTS_CONTROL_ENABLE));
  return settings;
}

Setting RtsSetting(bool raised) { return {kSetControl, raised ? kRtsOn : kRtsOff}; }

bool DrivesAModemLine(const Setting& setting) {
  return setting.command == kSetControl && (setting.value == kDtrOn || setting.value == kDtrOff ||
                                            setting.value == kRtsOn || setting.value == kRtsOff);
}

Setting AlwaysAnsweredQueryAfter(const Setting& setting) {
  return {setting.command == kSetBaudRate ? kSetDataSize : kSetBaudRate, 0};
}

DWORD CommEventsFromModemState(BYTE state) {
  DWORD events = 0;
  if (state & 0x01) events |= EV_CTS;
  if (state & 0x02) events |= EV_DSR;
  if (state & 0x04) events |= EV_RING;  // the ring signal's trailing edge
  if (state & 0x08) events |= EV_RLSD;
  return events;
}

DWORD CommEventsFromLineState(BYTE state) {
  DWORD events = 0;
  if (state & (0x02 | 0x04 | 0x08)) events |= EV_ERR;
  if (state & 0x10) events |= EV_BREAK;
  return events;
}

DWORD CommErrorsFromLineState(BYTE state) {
  DWORD errors = 0;
  if (state & 0x02) errors |= CE_OVERRUN;
  if (state & 0x04) errors |= CE_RXPARITY;
  if (state & 0x08) errors |= CE_FRAME;
  if (state & 0x10) errors |= CE_BREAK;
  return errors;
}

}  // namespace varnel::posix::comport
