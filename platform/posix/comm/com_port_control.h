// The COM-PORT-OPTION (Telnet option 44) commands Varnel sends to a network
// serial port server and the answers and notifications it reads back, with
// their translation to and from the DCB, comm events and CE_* errors. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "api/win32_base.h"
#include "api/win32_comm.h"
#include "comm/line_description.h"

namespace varnel::posix::comport {

enum Command : BYTE {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
// The server answers command c with c + kServerOffset.
constexpr BYTE kServerOffset = 100;

// SET-CONTROL values.
enum Control : BYTE {
  kNoFlowControl = 1,
  kXonXoffFlowControl = 2,
  kHardwareFlowControl = 3,
  kDtrOn = 8,
  kDtrOff = 9,
  kRtsOn = 11,
  kRtsOff = 12,
};

// PURGE-DATA values.
constexpr BYTE kPurgeReceive = 1;
constexpr BYTE kPurgeTransmit = 2;
constexpr BYTE kPurgeBoth = 3;

// Line-state notification bits Varnel asks for: the receive errors and break.
constexpr BYTE kLineStateErrors = 0x02 | 0x04 | 0x08 | 0x10;
// Modem-state notification bits Varnel asks for: all lines and their changes.
constexpr BYTE kModemStateAll = 0xFF;

struct Setting {
  BYTE command = 0;
  std::uint32_t value = 0;
  bool operator==(const Setting&) const = default;
};

// IAC SB 44 <command> <value> IAC SE: four bytes in network order for the
// baud rate, one for every other command.
void AppendCommand(std::vector<BYTE>& out, const Setting& setting);

// A server's sub-negotiation body (after the option byte) read as an answer
// or a notification, with the server offset taken off the command; nothing
// when it is too short or names no command Varnel reads.
std::optional<Setting> ParseServerMessage(std::span<const BYTE> body);

// The settings that put the steps of `line` before its refused one in force,
// in the order Windows applies them: baud rate; data size, parity, stop size;
// flow control, DTR, RTS.
std::vector<Setting> SettingsFor(const LineDescription& line);

// The RTS line raised or lowered, for RTS toggle around a transmission.
Setting RtsSetting(bool raised);

// DTR or RTS on or off.
bool DrivesAModemLine(const Setting& setting);

// A query of the current baud rate (or of the data size, after a baud rate):
// a server answers it whatever its device, so its answer marks the end of
// what the server will answer to the commands sent before it.
Setting AlwaysAnsweredQueryAfter(const Setting& setting);

// What a notification means to the program.
DWORD CommEventsFromModemState(BYTE state);
DWORD CommEventsFromLineState(BYTE state);
DWORD CommErrorsFromLineState(BYTE state);

}  // namespace varnel::posix::comport
