// One table of DCBs that no line takes, run against both far ends a port can
// have: a local terminal (a pseudo-terminal pair) and a network serial port
// (the RFC 2217 server inside the test). Each refuses the same DCBs with 87;
// the steps before a refused one reach the far end all the same, and accepted
// settings reach it whole.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "comm/com_port_control.h"
#include "fake_com_port_server.h"
#include "line_settings.h"
#include "network_pin.h"
#include "platform/win32.h"
#include "pty_pair.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// What the far end of an open port was last set to.
class FarEnd {
 public:
  // Each test asks the far end, not the port, what it was set to: BaudRate and HardwareFlow read
  // back the settings that actually arrived there.
  virtual ~FarEnd() = default;
  virtual HANDLE Open() = 0;
  virtual DWORD BaudRate() = 0;
  virtual bool HardwareFlow() = 0;
};

class PseudoTerminalEnd : public FarEnd {
 public:
  HANDLE Open() override { return pty_.Open(); }
  // termios2 through TCGETS2 gives the speed as a number in c_ospeed, so it compares directly with
  // DCB.BaudRate.
  DWORD BaudRate() override { return Termios().c_ospeed; }
  bool HardwareFlow() override { return (Termios().c_cflag & CRTSCTS) != 0; }

 private:
  termios2 Termios() const {
    termios2 t{};
    // A failed ioctl records a test failure and returns the zeroed struct, so BaudRate reads 0 and
    // HardwareFlow reads false.
    EXPECT_EQ(ioctl(pty_.master(), TCGETS2, &t), 0);
    return t;
  }
  PtyPair pty_;
};

class NetworkServerEnd : public FarEnd {
 public:
  // Pins the COM number to the in-test server's loopback address on each Open, then opens it
  // overlapped; a failure returns INVALID_HANDLE_VALUE, which each test asserts on.
  HANDLE Open() override {
    constexpr int kComNumber = 22;
    PinNetworkPort(kComNumber, LoopbackAddress("rfc2217", server_.port()));
    const std::string name = "\\\\.\\COM" + std::to_string(kComNumber);
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }
  // An empty list makes any nonzero baud-rate command count.
  DWORD BaudRate() override { return LastValueOf(posix::comport::kSetBaudRate, {}); }
  bool HardwareFlow() override {
    using namespace posix::comport;
    // SET-CONTROL also carries other values, so only the three flow-control values are weighed;
    // the last of those wins, even when other SET-CONTROL commands follow it.
    return LastValueOf(kSetControl, {kNoFlowControl, kXonXoffFlowControl, kHardwareFlowControl}) ==
           kHardwareFlowControl;
  }

 private:
  // The last value set by `command` (among `values`, when given), leaving out
  // the queries, which ask with 0.
  std::uint32_t LastValueOf(BYTE command, std::initializer_list<std::uint32_t> values) {
    // Starts at 0, so an end never sent the command reads as 0. For example, {1,19200}, {1,0},
    // {1,38400} gives 38400, and the query {1,0} is skipped.
    std::uint32_t last = 0;
    for (const posix::comport::Setting& setting : server_.Commands()) {
      if (setting.command != command || setting.value == 0) continue;
      if (values.size() == 0 || std::find(values.begin(), values.end(), setting.value) != values.end())
        last = setting.value;
    }
    return last;
  }
  ScopedConfigHome config_;
  FakeComPortServer server_;
};

// make builds a fresh far end for each test instance, so no server, terminal or pin state carries
// over from one parameter to the next.
struct Transport {
  const char* name;
  std::function<std::unique_ptr<FarEnd>()> make;
};

const Transport kTransports[] = {
    {"LocalTerminal", [] { return std::make_unique<PseudoTerminalEnd>(); }},
    {"NetworkPort", [] { return std::make_unique<NetworkServerEnd>(); }},
};

struct RefusedCase {
  const char* name;
  // Changes one or two fields of an accepted DCB, so each case has a single reason for refusal.
  void (*spoil)(DCB&);
};

// With the accepted 110-baud case, the table holds that 1.5 stop bits pass only with five data
// bits, while two stop bits with five data bits are refused.
const RefusedCase kRefused[] = {
    {"Baud0", [](DCB& d) { d.BaudRate = 0; }},
    {"FourDataBits", [](DCB& d) { d.ByteSize = 4; }},
    {"NineDataBits", [](DCB& d) { d.ByteSize = 9; }},
    {"Parity5", [](DCB& d) { d.Parity = 5; }},
    {"StopBits3", [](DCB& d) { d.StopBits = 3; }},
    {"OneAndAHalfStopBitsWithEightDataBits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
    {"OneAndAHalfStopBitsWithSixDataBits",
     [](DCB& d) {
       d.ByteSize = 6;
       d.StopBits = ONE5STOPBITS;
     }},
    {"TwoStopBitsWithFiveDataBits",
     [](DCB& d) {
       d.ByteSize = 5;
       d.StopBits = TWOSTOPBITS;
     }},
    {"DtrControl3", [](DCB& d) { d.fDtrControl = 3; }},
    {"DtrHandshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
    {"DsrOutputFlow", [](DCB& d) { d.fOutxDsrFlow = 1; }},
    {"DsrSensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }},
    {"ErrorCharReplacement", [](DCB& d) { d.fErrorChar = 1; }},
    {"NulStripping", [](DCB& d) { d.fNull = 1; }},
    {"AbortOnError", [](DCB& d) { d.fAbortOnError = 1; }},
};

// A port opened on a transport's far end, closed at the end of the test.
class PortOnFarEnd {
 public:
  // farEnd_ is declared before port_, so it is built first and Open can be called on it here.
  explicit PortOnFarEnd(const Transport& transport) : farEnd_(transport.make()), port_(farEnd_->Open()) {}
  // The body runs before the members are destroyed, so the handle is closed while the far end
  // still exists.
  ~PortOnFarEnd() {
    if (port_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(port_));
    }
  }
  PortOnFarEnd(const PortOnFarEnd&) = delete;
  PortOnFarEnd& operator=(const PortOnFarEnd&) = delete;

  HANDLE port() const { return port_; }
  FarEnd& farEnd() { return *farEnd_; }

 private:
  std::unique_ptr<FarEnd> farEnd_;
  HANDLE port_;
};

using LineRefusal = ::testing::TestWithParam<std::tuple<Transport, RefusedCase>>;

TEST_P(LineRefusal, FailsWithInvalidParameterAndKeepsTheLastAcceptedState) {
  PortOnFarEnd opened(std::get<Transport>(GetParam()));
  ASSERT_NE(opened.port(), INVALID_HANDLE_VALUE) << GetLastError();
  DCB good = LineSettings(19200, 8, NOPARITY, ONESTOPBIT);
  // A known accepted state first, so the check after the refusal has something to compare against.
  ASSERT_TRUE(SetCommState(opened.port(), &good)) << GetLastError();
  DCB dcb = good;
  std::get<RefusedCase>(GetParam()).spoil(dcb);
  // Cleared so that an error code left over from earlier cannot satisfy the check below.
  SetLastError(0);
  EXPECT_FALSE(SetCommState(opened.port(), &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DCB now{};
  ASSERT_TRUE(GetCommState(opened.port(), &now));
  EXPECT_EQ(now.BaudRate, good.BaudRate);
  EXPECT_EQ(now.ByteSize, good.ByteSize);
  EXPECT_EQ(now.StopBits, good.StopBits);
  EXPECT_EQ(now.fDtrControl, good.fDtrControl);
}

std::string RefusalName(const ::testing::TestParamInfo<std::tuple<Transport, RefusedCase>>& info) {
  // Gives names such as NetworkPort_Baud0; gtest accepts only letters, digits and underscores,
  // which is why the table names use no other characters.
  return std::string(std::get<Transport>(info.param).name) + "_" + std::get<RefusedCase>(info.param).name;
}

// Combine crosses 2 transports with 15 refused cases, which makes 30 test instances.
INSTANTIATE_TEST_SUITE_P(EveryTransport, LineRefusal,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(kRefused)),
                         RefusalName);

using LineAcceptance = ::testing::TestWithParam<Transport>;

TEST_P(LineAcceptance, AcceptedSettingsReachTheFarEnd) {
  PortOnFarEnd opened(GetParam());
  ASSERT_NE(opened.port(), INVALID_HANDLE_VALUE) << GetLastError();
  struct Case {
    DCB dcb;
    bool hardwareFlow;
  };
  // CTS output flow alone, without the RTS handshake, must also count as hardware flow at the far
  // end.
  DCB ctsFlow = LineSettings(57600, 8, NOPARITY, ONESTOPBIT);
  ctsFlow.fOutxCtsFlow = 1;
  const Case cases[] = {
      {LineSettings(110, 5, NOPARITY, ONE5STOPBITS), false},
      {LineSettings(4800, 7, EVENPARITY, TWOSTOPBITS, DTR_CONTROL_DISABLE, RTS_CONTROL_TOGGLE), false},
      {LineSettings(38400, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE), true},
      {ctsFlow, true},
      {LineSettings(115200, 8, NOPARITY, TWOSTOPBITS), false},
  };
  for (const Case& c : cases) {
    // A copy, because SetCommState takes a non-const DCB pointer and the case is const.
    DCB dcb = c.dcb;
    ASSERT_TRUE(SetCommState(opened.port(), &dcb)) << c.dcb.BaudRate << " " << GetLastError();
    EXPECT_EQ(opened.farEnd().BaudRate(), c.dcb.BaudRate);
    EXPECT_EQ(opened.farEnd().HardwareFlow(), c.hardwareFlow) << c.dcb.BaudRate;
    DCB now{};
    ASSERT_TRUE(GetCommState(opened.port(), &now));
    EXPECT_EQ(now.StopBits, c.dcb.StopBits) << c.dcb.BaudRate;
    EXPECT_EQ(now.fDtrControl, c.dcb.fDtrControl) << c.dcb.BaudRate;
  }
}

// Windows puts the baud rate, the line control and the flow control in force
// one after the other: a refused step leaves those before it in effect.
TEST_P(LineAcceptance, TheStepsBeforeARefusedOneReachTheFarEnd) {
  PortOnFarEnd opened(GetParam());
  ASSERT_NE(opened.port(), INVALID_HANDLE_VALUE) << GetLastError();
  // A DTR control value of 3 is refused, but the baud rate, the step before it, has already
  // reached the far end.
  DCB dcb = LineSettings(38400, 8, NOPARITY, ONESTOPBIT, 3);
  EXPECT_FALSE(SetCommState(opened.port(), &dcb));
  EXPECT_EQ(opened.farEnd().BaudRate(), 38400u);
  // 1.5 stop bits with eight data bits fails at the line-control step, so 9600 arrives while the
  // RTS handshake, a later step, never does.
  dcb = LineSettings(9600, 8, NOPARITY, ONE5STOPBITS, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE);
  EXPECT_FALSE(SetCommState(opened.port(), &dcb));
  EXPECT_EQ(opened.farEnd().BaudRate(), 9600u);
  EXPECT_FALSE(opened.farEnd().HardwareFlow());
}

INSTANTIATE_TEST_SUITE_P(EveryTransport, LineAcceptance, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.name; });

}  // namespace
}  // namespace varnel::test
