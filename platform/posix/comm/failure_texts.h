// What the user is told when a serial port fails, and where: the second line
// of the open-error box and the diagnostic trace. Every sentence is this
// file's, in the window's language and in UTF-8; the rest of the room says
// what failed and hands up the system's own words (errno, a program's name and
// process id), and the kernel keeps the sentence with the failure for
// FormatMessageA, which gives it in the window's code page.
#pragma once

#include <cstdint>
#include <string>

#include "api/win32_base.h"
#include "kernel/last_failure.h"

namespace varnel::posix {

// A system call on `device` failed with `systemError` (an errno).
Failure SystemFailure(int systemError, const std::string& device);
// No device stands behind the port `portName` ("COM7").
Failure NoDeviceForPort(const std::string& portName);
Failure NotASerialPort(const std::string& device);
// Another program has the device open: `program` as the system names it,
// with its process id.
Failure HeldByProgram(const std::string& program, int processId);
// The line does not take the settings asked for; `error` is the call's.
Failure LineSettingsRefused(DWORD error, const std::string& device);
// The network serial port `address` could not be used: `error` says how
// (ERROR_BAD_NETPATH, ERROR_CONNECTION_REFUSED, ERROR_SEM_TIMEOUT, ...).
Failure NetworkPortUnusable(DWORD error, int systemError, const std::string& address);
// The name `host` of the network serial port `address` could not be looked up
// for now: no name server answered.
Failure NameNotResolvedYet(const std::string& host, const std::string& address);
// An Icom radio on the network (`address`, "icom://user@host:port") would
// not open its CI-V stream: no password is known for it yet; it refused the
// user name or password; another computer (`holderName` at `holderIpv4`,
// 192.168.1.20 = 0xC0A80114) holds it; its server has not found the radio
// yet; it refused the stream; nothing answered.
Failure RadioPasswordNeeded(const std::string& address);
Failure RadioLoginRefused(const std::string& address);
Failure RadioInUse(const std::string& holderName, std::uint32_t holderIpv4, const std::string& address);
Failure RadioNotReady(const std::string& address);
Failure RadioStreamRefused(const std::string& address);
Failure RadioNoAnswer(const std::string& address);
// Lost while open: a network port's connection (`systemError` 0 when the
// server closed it) or a device.
Failure ConnectionLost(int systemError, const std::string& address);
Failure DeviceLost(int systemError, const std::string& device);

}  // namespace varnel::posix
