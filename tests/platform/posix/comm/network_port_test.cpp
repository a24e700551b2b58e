// Network serial ports through the Win32 calls, against a server inside the
// test: the same overlapped reads, writes and waits as a local port, the line
// settings sent and their acknowledgement checked, notifications, purges, and
// every way a connection fails.
#include <gtest/gtest.h>

#include <netdb.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <string>
#include <thread>

#include "comm/name_lookup.h"
#include "comm/network_transport.h"
#include "fake_com_port_server.h"
#include "kernel/last_failure.h"
#include "line_settings.h"
#include "network_pin.h"
#include "platform/win32.h"
#include "test_support.h"

namespace varnel::test {
namespace {

using Bytes = FakeComPortServer::Bytes;
using posix::comport::Setting;
constexpr int kComNumber = 21;
constexpr char kDeviceName[] = "\\\\.\\COM21";

HANDLE OpenPort() {
  return CreateFileA(kDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

class NetworkPort : public ::testing::Test {
 protected:
  void Open(const char* scheme = "rfc2217") {
    PinNetworkPort(kComNumber, LoopbackAddress(scheme, server_->port()), "Test server");
    port_ = OpenPort();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 1000, 1000};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(port_));
    }
    if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
  }

  Bytes Read(std::size_t count) {
    Bytes got;
    WaitUntil([&] {
      BYTE buffer[64];
      DWORD n = 0;
      if (ReadFile(port_, buffer, sizeof buffer, &n, &overlapped_) ||
          (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port_, &overlapped_, &n, TRUE))) {
        got.insert(got.end(), buffer, buffer + n);
      }
      return got.size() >= count;
    });
    return got;
  }

  bool Write(const Bytes& bytes) {
    DWORD n = 0;
    if (!WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &overlapped_)) {
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(port_, &overlapped_, &n, TRUE))
        return false;
    }
    return n == bytes.size();
  }

  ScopedConfigHome config_;
  std::optional<FakeComPortServer> server_{std::in_place};
  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
};

// The server inside the test refuses binary transmission, so CR travels as
// CR NUL too.
TEST_F(NetworkPort, CarriesBytesBothWaysWithTheIacDoubledOnTheWire) {
  Open();
  const Bytes data{0x01, 0xFF, 0x0D, 0x00, 0x02};
  ASSERT_TRUE(Write(data));
  ASSERT_TRUE(server_->WaitFor([&] { return server_->Data().size() >= data.size(); }));
  EXPECT_EQ(server_->Data(), data);
  const Bytes wire = server_->Wire();
  const Bytes escaped{0x01, 0xFF, 0xFF, 0x0D, 0x00, 0x00, 0x02};
  EXPECT_NE(std::search(wire.begin(), wire.end(), escaped.begin(), escaped.end()), wire.end());

  server_->SendData({0xFE, 0xFF, 0x0D, 0x00, 0xFD});
  EXPECT_EQ(Read(5), (Bytes{0xFE, 0xFF, 0x0D, 0x00, 0xFD}));
}

TEST_F(NetworkPort, RawTcpCarriesBytesAsTheyAreAndLeavesTheSettingsToTheServer) {
  server_.emplace(Behaviour([](FakeServerBehaviour& b) { b.raw = true; }));
  Open("tcp");
  DCB dcb = LineSettings(19200, 7, EVENPARITY, TWOSTOPBITS, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE);
  EXPECT_TRUE(SetCommState(port_, &dcb));
  ASSERT_TRUE(Write({0x01, 0xFF, 0x02}));
  ASSERT_TRUE(server_->WaitFor([&] { return server_->Wire().size() >= 3; }));
  EXPECT_EQ(server_->Wire(), (Bytes{0x01, 0xFF, 0x02}));
  server_->SendData({0xFF, 0xFF});
  EXPECT_EQ(Read(2), (Bytes{0xFF, 0xFF}));
}

TEST_F(NetworkPort, SetCommStateSendsEachSettingAndGetCommStateReportsIt) {
  Open();
  struct Case {
    DCB dcb;
    std::vector<Setting> sent;  // without the queries after each
  };
  const Case cases[] = {
      {LineSettings(19200, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE),
       {{1, 19200}, {2, 8}, {3, 1}, {4, 1}, {5, 1}, {5, 8}, {5, 11}}},
      {LineSettings(4800, 7, MARKPARITY, TWOSTOPBITS, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE),
       {{1, 4800}, {2, 7}, {3, 4}, {4, 2}, {5, 1}, {5, 9}, {5, 12}}},
      {LineSettings(115200, 6, SPACEPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE),
       {{1, 115200}, {2, 6}, {3, 5}, {4, 1}, {5, 1}, {5, 8}, {5, 12}}},
  };
  for (const Case& c : cases) {
    const std::size_t before = server_->Commands().size();
    DCB dcb = c.dcb;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
    std::vector<Setting> sent;
    const std::vector<Setting> all = server_->Commands();
    for (std::size_t i = before; i < all.size(); ++i) {
      // Not the queries (which ask with 0), nor the notification masks the
      // open sent, which may reach the server only now.
      if (all[i].value != 0 && all[i].command <= posix::comport::kSetControl) sent.push_back(all[i]);
    }
    EXPECT_EQ(sent, c.sent) << c.dcb.BaudRate;
    DCB now{};
    ASSERT_TRUE(GetCommState(port_, &now));
    EXPECT_EQ(now.BaudRate, c.dcb.BaudRate);
    EXPECT_EQ(now.ByteSize, c.dcb.ByteSize);
    EXPECT_EQ(now.Parity, c.dcb.Parity);
    EXPECT_EQ(now.StopBits, c.dcb.StopBits);
    EXPECT_EQ(now.fDtrControl, c.dcb.fDtrControl);
    EXPECT_EQ(now.fRtsControl, c.dcb.fRtsControl);
  }
}

struct RefusalCase {
  const char* what;
  FakeServerBehaviour behaviour;
  bool accepted;
};

TEST_F(NetworkPort, ASettingTheServerRefusesOrLeavesUnansweredFailsTheCallButAModemLineItHasNotDoesNot) {
  const RefusalCase cases[] = {
      {"the data size answered with another value", Behaviour([](FakeServerBehaviour& b) {
         b.answersInstead = {{2, 8}};
       }),
       false},
      {"the baud rate answered with another value", Behaviour([](FakeServerBehaviour& b) {
         b.answersInstead = {{1, 9600}};
       }),
       false},
      {"the parity left unanswered", Behaviour([](FakeServerBehaviour& b) { b.unanswered = {3}; }), false},
      {"the stop size left unanswered", Behaviour([](FakeServerBehaviour& b) { b.unanswered = {4}; }), false},
      {"SET-CONTROL left unanswered, flow control with it",
       Behaviour([](FakeServerBehaviour& b) { b.unanswered = {5}; }), false},
      {"DTR and RTS left unanswered (a device without modem lines)",
       Behaviour([](FakeServerBehaviour& b) { b.noModemLines = true; }), true},
  };
  for (const RefusalCase& c : cases) {
    server_.emplace(c.behaviour);
    PinNetworkPort(kComNumber, LoopbackAddress("rfc2217", server_->port()));
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << c.what;
    DCB dcb = LineSettings(19200, 7, EVENPARITY, TWOSTOPBITS, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE);
    SetLastError(0);
    EXPECT_EQ(SetCommState(port, &dcb) != FALSE, c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
    EXPECT_TRUE(CloseHandle(port));
  }
}

struct OpenFailureCase {
  const char* what;
  FakeServerBehaviour behaviour;
  DWORD error;
};

TEST_F(NetworkPort, AServerThatWillNotServeTheComPortFailsTheOpenInBoundedTime) {
  const OpenFailureCase cases[] = {
      {"refuses COM-PORT-OPTION", Behaviour([](FakeServerBehaviour& b) { b.refusesComPort = true; }),
       ERROR_NOT_SUPPORTED},
      {"accepts and says nothing", Behaviour([](FakeServerBehaviour& b) { b.silent = true; }),
       ERROR_SEM_TIMEOUT},
  };
  for (const OpenFailureCase& c : cases) {
    server_.emplace(c.behaviour);
    PinNetworkPort(kComNumber, LoopbackAddress("rfc2217", server_->port()));
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST_F(NetworkPort, NoServerOrNoSuchHostFailsTheOpen) {
  const std::pair<std::string, DWORD> cases[] = {
      {LoopbackAddress("rfc2217", FreeLoopbackPort()), ERROR_CONNECTION_REFUSED},
      {LoopbackAddress("tcp", FreeLoopbackPort()), ERROR_CONNECTION_REFUSED},
      {"rfc2217://no-such-host.invalid:4001", ERROR_BAD_NETPATH},
  };
  for (const auto& [address, error] : cases) {
    PinNetworkPort(kComNumber, address);
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE) << address;
    EXPECT_EQ(GetLastError(), error) << address;
  }
}

TEST_F(NetworkPort, PurgeAsksTheServerToPurge) {
  Open();
  const std::pair<DWORD, BYTE> cases[] = {{PURGE_RXCLEAR, 1},
                                          {PURGE_TXCLEAR, 2},
                                          {PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT, 3}};
  for (const auto& [flags, asked] : cases) {
    ASSERT_TRUE(PurgeComm(port_, flags));
    EXPECT_TRUE(server_->WaitFor([&] {
      const auto commands = server_->Commands();
      return !commands.empty() && commands.back() == Setting{12, asked};
    })) << flags;
  }
}

TEST_F(NetworkPort, NotificationsBecomeCommEventsAndErrors) {
  Open();
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_CTS | EV_ERR));
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  server_->SendNotification(posix::comport::kNotifyModemState, 0x11);  // CTS up, and changed
  DWORD ignored = 0;
  ASSERT_TRUE(GetOverlappedResult(port_, &overlapped_, &ignored, TRUE));
  EXPECT_EQ(events, EV_CTS);

  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  server_->SendNotification(posix::comport::kNotifyLineState, 0x08);  // a framing error
  ASSERT_TRUE(GetOverlappedResult(port_, &overlapped_, &ignored, TRUE));
  EXPECT_EQ(events, EV_ERR);
  DWORD errors = 0;
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port_, &errors, &status));
  EXPECT_EQ(errors, CE_FRAME);
}

TEST_F(NetworkPort, ALostConnectionFailsLikeAVanishedDeviceAndTheServerCanBeReachedAgain) {
  Open();
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  server_->Drop();
  DWORD ignored = 0;
  EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &ignored, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  BYTE byte = 0;
  EXPECT_FALSE(ReadFile(port_, &byte, 1, &ignored, &overlapped_));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(port_));

  port_ = OpenPort();
  ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(server_->Connections(), 2);
  ASSERT_TRUE(Write({0x42}));
  EXPECT_TRUE(server_->WaitFor([&] { return server_->Data() == Bytes{0x42}; }));
}

// A connection lost while open leaves one trace line saying how.
TEST_F(NetworkPort, TheTraceSwitchWritesAConnectionLostWhileOpen) {
  struct Case {
    const char* what;
    void (FakeComPortServer::*end)();
    std::string trace;  // after the address
  };
  const Case cases[] = {
      {"closed by the server", &FakeComPortServer::Drop, ""},
      {"reset", &FakeComPortServer::Reset, std::string(" interrotta (") + std::strerror(ECONNRESET) + ")"},
  };
  for (const Case& c : cases) {
    // On before the port's I/O thread starts, which reads it.
    ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
    server_.emplace();
    Open();
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
    ::testing::internal::CaptureStderr();
    ((*server_).*c.end)();
    DWORD ignored = 0;
    EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &ignored, TRUE)) << c.what;
    const std::string address = LoopbackAddress("rfc2217", server_->port());
    const std::string expected =
        c.trace.empty() ? "varnel: the network port failed with 5: Connessione chiusa dal server " + address
                        : "varnel: the network port failed with 5: Connessione con " + address + c.trace;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected + "\n") << c.what;
    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    CloseHandle(overlapped_.hEvent);
    overlapped_.hEvent = nullptr;
  }
}

// A name that cannot be looked up just now (no name server answered) is told
// apart from a name that does not exist, each with the system's words.
TEST(NameLookup, ATemporaryFailureAndAnUnknownNameGiveDifferentReasons) {
  struct Case {
    int status;
    DWORD error;
    const char* text;
  };
  const Case cases[] = {
      {EAI_NONAME, ERROR_BAD_NETPATH, "Server non trovato: rfc2217://shack-pi:4001 (nome sconosciuto)"},
      {EAI_AGAIN, ERROR_NETWORK_UNREACHABLE,
       "Nome shack-pi non risolto per ora: server dei nomi non raggiungibile (rfc2217://shack-pi:4001); "
       "riprovare"},
  };
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    posix::NoteFailure("CreateFileA",
                       posix::NameLookupFailure(c.status, 0, "shack-pi", "rfc2217://shack-pi:4001"));
    EXPECT_EQ(GetLastError(), c.error);
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.error, 0, text,
                   sizeof text, nullptr);
    EXPECT_EQ(std::string(text), std::string(c.text) + "\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "varnel: CreateFileA failed with " +
                                                            std::to_string(c.error) + ": " + c.text + " (" +
                                                            gai_strerror(c.status) + ")\n");
  }
}

// --- a server that floods or stops reading ---------------------------------------
//
// A port's network buffers (what waits for the server, one receive, the
// input queue) stay under 2 MB whatever the server does; the process is
// allowed that much growth of its peak resident memory over the flood, the
// peak started afresh before it (a test cannot check the bound where the
// system does not allow that, and fails where the reset does not take).
constexpr std::size_t kNetworkBufferBound = 2 * 1024 * 1024;
constexpr std::size_t kFloodSize = 200 * 1024 * 1024;

// Requests for options Varnel refuses, each of which needs a refusal, from a
// server that reads none of them: the connection ends as a lost one (once,
// traced with the reason) instead of queueing refusals without end.
TEST_F(NetworkPort, AnOptionFloodFromAServerThatDoesNotReadEndsTheConnectionInBoundedMemory) {
  using namespace posix::telnet;
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");  // on before the port's I/O thread starts, which reads it
  Open();
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  const PeakMemoryReset reset = ResetPeakMemory();
  if (reset.refused) GTEST_SKIP() << "no bound on the peak: " << reset.problem;
  ASSERT_EQ(reset.problem, "");
  ::testing::internal::CaptureStderr();
  std::size_t sent = 0;
  std::thread flood([&] { sent = server_->Flood({kIac, kDo, 99, kIac, kWill, 98}, kFloodSize, false); });
  // A bound only so that a connection that outlives the flood fails the test
  // instead of holding it.
  EXPECT_EQ(WaitForSingleObject(overlapped_.hEvent, 60000), WAIT_OBJECT_0);
  DWORD ignored = 0;
  EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &ignored, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  if (kResidentMemoryTellsWhatIsHeld) {
    EXPECT_LT(PeakGrowthSince(reset.peak), kNetworkBufferBound);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "varnel: the network port failed with 5: Connessione con " +
                LoopbackAddress("rfc2217", server_->port()) + " interrotta (" + std::strerror(ENOBUFS) +
                ")\n");
  BYTE byte = 0;
  EXPECT_FALSE(ReadFile(port_, &byte, 1, &ignored, &overlapped_));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Closed, the port lets go of the connection, and the server's sending fails.
  EXPECT_TRUE(CloseHandle(port_));
  port_ = INVALID_HANDLE_VALUE;
  flood.join();
  EXPECT_LT(sent, kFloodSize);
}

// Acknowledgements nobody asked for, with values other than those in force,
// from a server that reads: nothing of them is kept, and the next settings
// are judged by their own answers.
TEST_F(NetworkPort, AnAcknowledgementFloodLeavesTheConnectionWorkingInBoundedMemory) {
  using namespace posix::telnet;
  Open();
  const PeakMemoryReset reset = ResetPeakMemory();
  if (reset.refused) GTEST_SKIP() << "no bound on the peak: " << reset.problem;
  ASSERT_EQ(reset.problem, "");
  const Bytes acknowledgements{kIac, kSb, kComPortOption, 101, 0, 0,    0x04, 0xB0, kIac, kSe,
                               kIac, kSb, kComPortOption, 102, 5, kIac, kSe,  kIac, kSb,  kComPortOption,
                               103,  4,   kIac,           kSe};
  EXPECT_GE(server_->Flood(acknowledgements, kFloodSize, true), kFloodSize);
  // A data byte behind the flood: once it is read, the flood has been too,
  // and the settings' answers are the server's answers to them.
  server_->SendData({0x43});
  EXPECT_EQ(Read(1), Bytes{0x43});
  DCB dcb = LineSettings(19200, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE);
  EXPECT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
  if (kResidentMemoryTellsWhatIsHeld) {
    EXPECT_LT(PeakGrowthSince(reset.peak), kNetworkBufferBound);
  }
  ASSERT_TRUE(Write({0x42}));
  EXPECT_TRUE(server_->WaitFor([&] { return server_->Data() == Bytes{0x42}; }));
  server_->SendData({0x44});
  EXPECT_EQ(Read(1), Bytes{0x44});
}

// The worker's pattern for each command (purge, then write) sent 10,000
// times to a server that has stopped reading: writes time out as on a
// stalled serial line, what waits stays bounded, and once the server reads
// again the port works on.
TEST_F(NetworkPort, TenThousandCommandsToAServerThatStoppedReadingTimeOutInBoundedMemory) {
  Open();
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 0, 1};
  ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  const Bytes command(512, 0x5A);  // the longest command the window sends
  const PeakMemoryReset reset = ResetPeakMemory();
  if (reset.refused) GTEST_SKIP() << "no bound on the peak: " << reset.problem;
  ASSERT_EQ(reset.problem, "");
  std::size_t written = 0;
  {
    const auto stopped = server_->StopReading();
    for (int i = 0; i < 10000; ++i) {
      ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) << i;
      DWORD n = 0;
      const bool done =
          WriteFile(port_, command.data(), static_cast<DWORD>(command.size()), &n, &overlapped_) ||
          (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port_, &overlapped_, &n, TRUE));
      ASSERT_TRUE(done) << i << ": " << GetLastError();
      written += n;
    }
  }
  EXPECT_LT(written, command.size() * 10000) << "some writes timed out";
  if (kResidentMemoryTellsWhatIsHeld) {
    EXPECT_LT(PeakGrowthSince(reset.peak), kNetworkBufferBound);
  }
  timeouts.WriteTotalTimeoutConstant = 0;  // the last write waits for the server, however long
  ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  const Bytes last{0x01, 0x02, 0x03};
  ASSERT_TRUE(Write(last));
  EXPECT_TRUE(server_->WaitFor([&] {
    const Bytes data = server_->Data();
    return data.size() >= last.size() && std::equal(last.begin(), last.end(), data.end() - 3);
  }));
}

// A server that stops reading while Varnel has bytes for it, and keeps the
// connection open: the system's buffers fill, then the program's commands
// wait, and the connection is reported lost (once, traced with the reason)
// rather than left stuck. The server goes on sending: nothing, or a flood of
// option requests (each answered by Varnel, the answers waiting too) and
// notifications. A server that sends nothing leaves the process asleep
// until the loss.
TEST_F(NetworkPort, AServerThatStopsReadingWhileBytesWaitForItIsReportedLost) {
  using namespace posix::telnet;
  struct Case {
    const char* what;
    Bytes flood;  // empty: the server sends nothing
  };
  Bytes requestsAndNotifications{kIac, kDo, 99, kIac, kWont, 98};
  for (int i = 0; i < 300; ++i)
    requestsAndNotifications.insert(requestsAndNotifications.end(),
                                    {kIac, kSb, kComPortOption, 107, 0x11, kIac, kSe});
  const Case cases[] = {
      {"sends nothing", {}},
      {"floods option requests and notifications", requestsAndNotifications},
  };
  for (const Case& c : cases) {
    ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");  // on before the port's I/O thread starts, which reads it
    server_.emplace();
    Open();
    // The window's own write time-outs: a second a byte, and a second more.
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 1000, 1000};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    server_->PaceReading(0, std::chrono::milliseconds(50));
    ::testing::internal::CaptureStderr();
    const auto stopped = std::chrono::steady_clock::now();
    std::size_t flooded = 0;
    std::thread flood;
    if (!c.flood.empty())
      flood = std::thread(
          [&] { flooded = server_->Flood(c.flood, kFloodSize, true, std::chrono::milliseconds(50)); });

    // The worker's commands one after another, each waited for: the system's
    // buffers fill, then the commands wait, until the port is lost.
    OVERLAPPED writing{};
    writing.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const Bytes command(512, 0x5A);
    std::optional<std::chrono::steady_clock::time_point> firstWait;
    double cpuAtFirstWait = 0;
    DWORD error = ERROR_SUCCESS;
    DWORD n = 0;
    while (error == ERROR_SUCCESS && std::chrono::steady_clock::now() < stopped + std::chrono::seconds(60)) {
      if (WriteFile(port_, command.data(), static_cast<DWORD>(command.size()), &n, &writing)) continue;
      error = GetLastError();
      if (error != ERROR_IO_PENDING) break;
      if (!firstWait) {
        firstWait = std::chrono::steady_clock::now();
        cpuAtFirstWait = ProcessCpuSeconds();
      }
      // A bound only so that a port left stuck fails the test instead of holding it.
      if (WaitForSingleObject(writing.hEvent, 60000) != WAIT_OBJECT_0) break;
      error = GetOverlappedResult(port_, &writing, &n, FALSE) ? ERROR_SUCCESS : GetLastError();
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    const auto lost = std::chrono::steady_clock::now();
    const double cpu = ProcessCpuSeconds() - cpuAtFirstWait;
    EXPECT_TRUE(firstWait) << c.what;
    std::printf(
        "server that %s: lost %.1f s after it stopped reading, %.1f s after a command first waited; "
        "%.2f s of processor time since\n",
        c.what, std::chrono::duration<double>(lost - stopped).count(),
        std::chrono::duration<double>(lost - firstWait.value_or(lost)).count(), cpu);
    EXPECT_EQ(WaitForSingleObject(overlapped_.hEvent, 60000), WAIT_OBJECT_0) << c.what;
    EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &n, FALSE)) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    if (c.flood.empty()) {
      EXPECT_LT(cpu, 1.0) << "the port spun while its commands waited";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "varnel: the network port failed with 5: Connessione con " +
                  LoopbackAddress("rfc2217", server_->port()) + " interrotta (" + std::strerror(ETIMEDOUT) +
                  ")\n")
        << c.what;
    // Every call now fails as for an unplugged radio.
    EXPECT_FALSE(WriteFile(port_, command.data(), 1, &n, &writing)) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    DCB dcb = LineSettings(19200, 8, NOPARITY, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE);
    EXPECT_FALSE(SetCommState(port_, &dcb)) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;

    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    CloseHandle(writing.hEvent);
    CloseHandle(overlapped_.hEvent);
    overlapped_.hEvent = nullptr;
    if (flood.joinable()) {
      flood.join();  // the port let go of the connection: the server's sending fails
      EXPECT_LT(flooded, kFloodSize) << c.what;
    }
  }
}

// A server that reads slowly but steadily, 32 bytes every 0.1 s (less than a
// 4800-baud line drains), while Varnel has more for it than the system's
// buffers hold: the room it makes resets the stall clock each time, so it is
// never taken for lost, however long it takes, and it gets every byte. The
// system tells the room a reader makes in steps of part of its receive
// buffer (with the usual 128 KiB, nothing for tens of seconds at this pace);
// this server's buffer is the smallest the system allows, so the steps are
// a few hundred bytes.
TEST_F(NetworkPort, AServerThatReadsSlowlyIsNotLostAndGetsEveryByte) {
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");  // on before the port's I/O thread starts, which reads it
  server_.emplace(Behaviour([](FakeServerBehaviour& b) { b.receiveBuffer = 1; }));
  Open();
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 0, 0};  // the write waits for the server however long
  ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  constexpr std::size_t kBytesPerRead = 32;
  constexpr std::chrono::milliseconds kReadEvery{100};
  server_->PaceReading(kBytesPerRead, kReadEvery);
  ::testing::internal::CaptureStderr();
  Bytes data(8 * 1024 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 31);
  OVERLAPPED writing{};
  writing.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &n, &writing));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  // At that pace this many bytes take twice the stall bound at least.
  const std::size_t slowly = kBytesPerRead * 2 * posix::NetworkTransport::kStallBound / kReadEvery;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return server_->DataCount() >= slowly; }, std::chrono::seconds(60)));
  std::printf("the slow server read %zu bytes in %.1f s\n", server_->DataCount(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  // Bytes waited for it all that while: the write is still going on.
  EXPECT_FALSE(GetOverlappedResult(port_, &writing, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

  server_->ReadFreely();
  EXPECT_EQ(WaitForSingleObject(writing.hEvent, 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(port_, &writing, &n, FALSE)) << GetLastError();
  EXPECT_EQ(n, data.size());
  EXPECT_TRUE(WaitUntil([&] { return server_->DataCount() >= data.size(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(server_->Data() == data) << "the server did not get every byte in order";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  CloseHandle(writing.hEvent);
}

}  // namespace
}  // namespace varnel::test
