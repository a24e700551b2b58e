// Why a port did not open, as the program is told: the Win32 number Windows
// would give, and FormatMessageA's text naming the device and what to do.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device_holder.h"
#include "platform/win32.h"
#include "ports/port_map.h"
#include "pty_pair.h"
#include "test_support.h"

namespace varnel::test {
namespace {

std::string SystemText(DWORD error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      error, 0, text, sizeof text, nullptr);
  EXPECT_GE(length, 2u);
  EXPECT_EQ(std::string(text).substr(length - 2), "\r\n");
  return std::string(text, length >= 2 ? length - 2 : 0);
}

HANDLE OpenCom(int number) {
  const std::string name = "\\\\.\\COM" + std::to_string(number);
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// Character devices that are no serial line: refused before they are opened.
class NoSerialLineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoSerialLineTest, IsRefusedAsNoSerialPort) {
  ScopedConfigHome home;
  const char* device = GetParam();
  struct stat info {};
  if (::stat(device, &info) != 0) GTEST_SKIP() << device << " is not on this machine";
  const auto number = posix::PinToFreeComNumber(device, "");
  ASSERT_TRUE(number);
  EXPECT_EQ(OpenCom(*number), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND), std::string(device) + " non \xE8 una porta seriale");
}

INSTANTIATE_TEST_SUITE_P(Devices, NoSerialLineTest,
                         ::testing::Values("/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/ptmx",
                                           "/dev/tty", "/dev/console", "/dev/tty0"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

TEST(OpenFailure, APortWithoutADeviceSaysSo) {
  ScopedConfigHome home;
  EXPECT_EQ(OpenCom(49), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND),
            "Dispositivo non trovato: nessun dispositivo seriale \xE8 assegnato a COM49");
}

TEST(OpenFailure, APortHeldByAnotherProgramSaysSo) {
  PtyPair pty;
  const int otherProgram = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(otherProgram, 0);
  ASSERT_EQ(::flock(otherProgram, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(pty.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED), "Porta in uso da un altro programma (" + pty.slavePath() + ")");
  ::close(otherProgram);
}

// A program that opened the device without a lock would share its bytes: the
// open is refused as for a busy port, naming the program, and the port opens
// once that program has ended.
struct OtherProgramCase {
  const char* program;
  const char* advice;  // after the program's name and number
};

TEST(OpenFailure, ADeviceAnotherProgramHoldsWithoutALockIsRefusedNamingIt) {
  const OtherProgramCase cases[] = {
      {"cat", ""},
      {"ModemManager",
       ": si pu\xF2 dire a ModemManager di ignorare il dispositivo (regola udev ID_MM_DEVICE_IGNORE)"},
  };
  for (const OtherProgramCase& c : cases) {
    ScopedConfigHome home;
    PtyPair pty;
    DeviceHolder holder(pty.slavePath(), c.program);
    EXPECT_EQ(pty.Open(), INVALID_HANDLE_VALUE) << c.program;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.program;
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED), std::string("Porta in uso da un altro programma (") +
                                                   c.program + ", pid " + std::to_string(holder.pid()) + ")" +
                                                   c.advice);
    holder.End();
    HANDLE port = pty.Open();
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << c.program << ": " << GetLastError();
    CloseHandle(port);
  }
}

// The program that serves a pseudo-terminal (holds its master) and keeps its
// device side open too, as the simulated transceiver does, shares nothing.
TEST(OpenFailure, TheProgramServingAPseudoTerminalIsNoOtherReader) {
  ScopedConfigHome home;
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(1);
    const std::string path = ptsname(master);
    const int deviceSide = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (deviceSide < 0) _exit(2);
    [[maybe_unused]] ssize_t ignored = ::write(fromChild[1], path.c_str(), path.size());
    ::close(fromChild[1]);
    char done = 0;
    ignored = ::read(toChild[0], &done, 1);  // until the test is done
    _exit(0);
  }
  ::close(fromChild[1]);
  ::close(toChild[0]);
  char path[64] = {};
  ASSERT_GT(::read(fromChild[0], path, sizeof path - 1), 0);
  const auto number = posix::PinToFreeComNumber(path, "");
  ASSERT_TRUE(number);
  HANDLE port = OpenCom(*number);
  EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(port);
  ::close(toChild[1]);
  ::close(fromChild[0]);
  ::waitpid(server, nullptr, 0);
}

TEST(OpenFailure, ADeviceTheUserMayNotOpenNamesTheGroupToJoin) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens the device whatever its permissions";
  PtyPair pty;
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
  EXPECT_EQ(pty.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const std::string text = SystemText(ERROR_ACCESS_DENIED);
  EXPECT_EQ(text.rfind("Permesso negato su " + pty.slavePath() + ": aggiungere l'utente al gruppo ", 0), 0u)
      << text;
}

TEST(OpenFailure, LineSettingsTheLineRefusesNameTheDevice) {
  PtyPair pty;
  HANDLE port = pty.Open();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SystemText(ERROR_INVALID_PARAMETER)
                .rfind(pty.slavePath() + " non accetta le impostazioni della linea", 0),
            0u);
  CloseHandle(port);
}

TEST(OpenFailure, ADescriptionHoldsOnlyUntilAnotherErrorIsSet) {
  ScopedConfigHome home;
  EXPECT_EQ(OpenCom(49), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED), "Accesso negato.") << "another number: the system's own words";
  SetLastError(ERROR_INVALID_PARAMETER);
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND), "Impossibile trovare il file specificato.");
}

// VARNEL_TRACE_ERRORS: failing calls written to standard error (in UTF-8)
// with the system's text; nothing without it.
TEST(OpenFailure, TheTraceSwitchWritesFailuresToStandardError) {
  ScopedConfigHome home;
  {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenCom(49), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenCom(49), INVALID_HANDLE_VALUE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "varnel: CreateFileA failed with 2: Dispositivo non trovato: nessun dispositivo seriale \xC3\xA8 "
            "assegnato a COM49\n");
}

// A device that goes away while open (here the far end of a pseudo-terminal
// hung up) fails the pending calls and leaves one trace line, with the
// system's words.
TEST(OpenFailure, TheTraceSwitchWritesADeviceLostWhileOpen) {
  ScopedConfigHome home;
  // Switched on before the port's I/O thread starts, which reads it: the
  // environment is not for changing under a running thread.
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  PtyPair pty;
  HANDLE port = pty.Open();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
  ::testing::internal::CaptureStderr();
  pty.CloseMaster();
  DWORD ignored = 0;
  EXPECT_FALSE(GetOverlappedResult(port, &overlapped, &ignored, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "varnel: the serial port failed with 5: Il dispositivo " + pty.slavePath() +
                " non risponde: \xC3\xA8 stato scollegato? (" + std::strerror(EIO) + ")\n");
  CloseHandle(port);
  CloseHandle(overlapped.hEvent);
}

}  // namespace
}  // namespace varnel::test
