// SetCommState / GetCommState over a pty: the termios the kernel holds after
// SetCommState (read through the master, which reports the slave's) matches
// the DCB, and GetCommState gives the DCB back. The DCBs no line takes are
// refused alike by a local and a network port (line_refusal_test.cpp).
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "comm/comm_line.h"
#include "pty_pair.h"

namespace varnel::test {
namespace {

struct LineCase {
  DWORD baud;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
};

std::string LineCaseName(const ::testing::TestParamInfo<LineCase>& info) {
  const LineCase& c = info.param;
  const char* const stops[] = {"1", "1_5", "2"};
  return std::to_string(c.baud) + "_" + "NOEMS"[c.parity] + std::to_string(c.byteSize) + "_" +
         stops[c.stopBits];
}

class LineState : public ::testing::TestWithParam<LineCase> {};

termios2 SlaveTermios(const PtyPair& pty) {
  termios2 t{};
  EXPECT_EQ(ioctl(pty.master(), TCGETS2, &t), 0);
  return t;
}

TEST_P(LineState, TermiosMatchesTheDcbAndReadsBack) {
  const LineCase c = GetParam();
  PtyPair pty;
  HANDLE port = pty.Open();
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = c.baud;
  dcb.ByteSize = c.byteSize;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stopBits;
  ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();

  const termios2 t = SlaveTermios(pty);
  EXPECT_EQ(t.c_ospeed, c.baud);
  // The pty driver forces CS8 and clears PARENB whatever it is given (it
  // carries bytes, not bits); the rest of the line control is kept as set.
  EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.parity == MARKPARITY || c.parity == SPACEPARITY);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == ODDPARITY || c.parity == MARKPARITY);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits != ONESTOPBIT);
  // Raw: no canonical mode, echo, signals or output processing.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});

  DCB back{};
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.BaudRate, c.baud);
  EXPECT_EQ(back.ByteSize, c.byteSize);
  EXPECT_EQ(back.Parity, c.parity);
  EXPECT_EQ(back.StopBits, c.stopBits);
  EXPECT_EQ(back.fBinary, 1u);
  EXPECT_TRUE(CloseHandle(port));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineState,
    ::testing::Values(LineCase{9600, 8, NOPARITY, ONESTOPBIT}, LineCase{19200, 8, ODDPARITY, ONESTOPBIT},
                      LineCase{4800, 7, EVENPARITY, TWOSTOPBITS}, LineCase{1200, 7, MARKPARITY, ONESTOPBIT},
                      LineCase{300, 6, SPACEPARITY, TWOSTOPBITS}, LineCase{110, 5, NOPARITY, ONE5STOPBITS},
                      LineCase{115200, 8, NOPARITY, TWOSTOPBITS}, LineCase{250000, 8, NOPARITY, ONESTOPBIT},
                      LineCase{1234567, 8, EVENPARITY, ONESTOPBIT},
                      LineCase{57600, 5, ODDPARITY, ONESTOPBIT}),
    LineCaseName);

TEST(LineStateFlow, HandshakeAndXonXoffReachTermios) {
  PtyPair pty;
  HANDLE port = pty.Open();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
  termios2 t = SlaveTermios(pty);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_NE(t.c_iflag & IXOFF, 0u);
  DCB back{};
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.fRtsControl, RTS_CONTROL_HANDSHAKE);
  EXPECT_EQ(back.fOutxCtsFlow, 1u);

  // Toggle and plain levels: no hardware flow, and GetCommState gives them back.
  for (DWORD rts : {RTS_CONTROL_TOGGLE, RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE}) {
    dcb = back;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutX = dcb.fInX = 0;
    dcb.fRtsControl = rts;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(port, &dcb)) << rts;
    t = SlaveTermios(pty);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    DCB read{};
    ASSERT_TRUE(GetCommState(port, &read));
    EXPECT_EQ(read.fRtsControl, rts);
    EXPECT_EQ(read.fDtrControl, DTR_CONTROL_DISABLE);
  }
  // With RTS toggle, writes still reach the far end.
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  dcb.fRtsControl = RTS_CONTROL_TOGGLE;
  ASSERT_TRUE(SetCommState(port, &dcb));
  DWORD written = 0;
  if (!WriteFile(port, "tg", 2, &written, &overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(port, &overlapped, &written, TRUE));
  }
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(pty.Receive(2), "tg");
  CloseHandle(overlapped.hEvent);
  EXPECT_TRUE(CloseHandle(port));
}

// What a UART's driver counted between two looks becomes ClearCommError's flags;
// a pseudo-terminal keeps no counters.
TEST(LineErrors, CountersThatMovedBecomeTheirFlags) {
  const posix::LineCounts before{1, 2, 3, 4, 5};
  struct Case {
    posix::LineCounts after;
    DWORD errors;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 0},
      {{2, 2, 3, 4, 5}, CE_FRAME},
      {{1, 3, 3, 4, 5}, CE_RXPARITY},
      {{1, 2, 4, 4, 5}, CE_OVERRUN},
      {{1, 2, 3, 9, 5}, CE_RXOVER},
      {{1, 2, 3, 4, 6}, CE_BREAK},
      {{9, 9, 9, 9, 9}, CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK},
  };
  for (const Case& c : cases) EXPECT_EQ(posix::CommErrorsBetween(before, c.after), c.errors) << c.errors;

  // A change that is no error (a modem line) sets no error flag.
  posix::LineCounts lineChanged = before;
  lineChanged.cts += 1;
  EXPECT_EQ(posix::CommErrorsBetween(before, lineChanged), 0u);

  PtyPair pty;
  const int slave = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  EXPECT_FALSE(posix::ReadLineCounts(slave));
  ::close(slave);
}

// Modem-line changes, rings, breaks and line-status errors become the events
// WaitCommEvent reports; bytes dropped for want of room are no line event.
TEST(LineEvents, CountersThatMovedBecomeTheirEvents) {
  const posix::LineCounts before{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto with = [&](int posix::LineCounts::*counter) {
    posix::LineCounts after = before;
    after.*counter += 1;
    return after;
  };
  struct Case {
    posix::LineCounts after;
    DWORD events;
  };
  const Case cases[] = {
      {before, 0},
      {with(&posix::LineCounts::cts), EV_CTS},
      {with(&posix::LineCounts::dsr), EV_DSR},
      {with(&posix::LineCounts::carrier), EV_RLSD},
      {with(&posix::LineCounts::ring), EV_RING},
      {with(&posix::LineCounts::breaks), EV_BREAK},
      {with(&posix::LineCounts::frame), EV_ERR},
      {with(&posix::LineCounts::parity), EV_ERR},
      {with(&posix::LineCounts::overrun), EV_ERR},
      {with(&posix::LineCounts::bufferOverrun), 0},
      {{9, 9, 9, 9, 9, 9, 9, 9, 0}, EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR},
  };
  for (const Case& c : cases) EXPECT_EQ(posix::CommEventsBetween(before, c.after), c.events) << c.events;
}

// Closing the port puts back the terminal's settings as the port found them:
// canonical mode with echo at 4800 baud, here, after a raw 9600-baud run.
TEST(LineRestore, ClosingThePortPutsBackTheSettingsItFound) {
  PtyPair pty;
  const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios2 before{};
  ASSERT_EQ(::ioctl(slave, TCGETS2, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag = (before.c_cflag & ~CBAUD) | BOTHER;
  before.c_ispeed = before.c_ospeed = 4800;
  ASSERT_EQ(::ioctl(slave, TCSETS2, &before), 0);
  ASSERT_EQ(::ioctl(slave, TCGETS2, &before), 0);

  HANDLE port = pty.Open();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 9600;
  ASSERT_TRUE(SetCommState(port, &dcb));
  termios2 open{};
  ASSERT_EQ(::ioctl(slave, TCGETS2, &open), 0);
  EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u) << "raw while open";
  EXPECT_EQ(open.c_ospeed, 9600u);
  ASSERT_TRUE(CloseHandle(port));

  termios2 after{};
  ASSERT_EQ(::ioctl(slave, TCGETS2, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_ospeed, 4800u);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  ::close(slave);
}

}  // namespace
}  // namespace varnel::test
