// A radio on the network as a COM port (icom://), against Debian's wfserver
// with the simulator as its radio: the whole protocol, on loopback, through
// the Win32 calls the program makes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "icom_lan_port.h"
#include "platform/win32.h"
#include "wfserver_process.h"

namespace varnel::test {
namespace {

// The COM number the fixture pins to the server's address; GivePassword asserts through
// QueryDosDeviceA that this number now resolves to exactly that address.
constexpr int kComNumber = 31;
constexpr char kUser[] = "varnel";
constexpr char kPassword[] = "shack-2026";

// A command and the exact reply expected to it, used by the tests that need one known round trip
// before they close the port or stop the server.
const Bytes kReadFrequency{0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
const Bytes kFrequencyReply{0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};

// Counts non-overlapping matches, resuming each search after the end of the last match: "aaaa"
// holds "aa" twice, not three times.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

class IcomLanPort : public ::testing::Test {
 protected:
  // The order matters: the port is pinned here before any test gives a password, because
  // GivePassword checks the device's target against the pinned address.
  void SetUp() override {
    if (!WfserverProcess::Installed()) GTEST_SKIP() << "wfserver (Debian package wfview) is not installed";
    server_.emplace(kUser, kPassword);
    // The server's log goes with the failure, since a server that never became ready leaves
    // nothing else to go on.
    ASSERT_TRUE(server_->ready()) << server_->Log();
    port_.Pin(server_->Address(kUser), "IC-7300 via wfserver");
  }

  // Declared first, so it is constructed before the server and the port and destroyed after them.
  ScopedConfigHome config_;
  // Optional so that the server starts only in SetUp, after the install check; a skipped test
  // never starts one.
  std::optional<WfserverProcess> server_;
  IcomLanComPort port_{kComNumber};
};

TEST_F(IcomLanPort, OneHundredCommandsGetTheirExactReplies) {
  port_.GivePassword(kPassword);
  ASSERT_NE(port_.Open(), INVALID_HANDLE_VALUE) << GetLastError() << "\n" << server_->Log();
  struct Exchange {
    Bytes command;
    Bytes reply;
  };
  const Exchange exchanges[] = {
      {kReadFrequency, kFrequencyReply},
      {{0xFE, 0xFE, 0x94, 0xE0, 0x04, 0xFD}, {0xFE, 0xFE, 0xE0, 0x94, 0x04, 0x01, 0x01, 0xFD}},
      {{0xFE, 0xFE, 0x94, 0xE0, 0x19, 0x00, 0xFD}, {0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}},
  };
  // The loop cycles through the three exchanges by i % 3, so i = 5 sends the third one, and each
  // is checked 33 or 34 times.
  for (int i = 0; i < 100; ++i) {
    const Exchange& exchange = exchanges[i % std::size(exchanges)];
    // Clears the receive side before each command, so a late or extra byte from the previous
    // exchange cannot be read as part of this reply.
    ASSERT_TRUE(PurgeComm(port_.handle(), PURGE_RXCLEAR));
    ASSERT_TRUE(port_.Write(exchange.command)) << "command " << i;
    EXPECT_EQ(port_.Read(exchange.reply.size()), exchange.reply) << "command " << i;
  }
}

TEST_F(IcomLanPort, NoPasswordYetAndAWrongOneAreToldApart) {
  EXPECT_EQ(port_.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_AUTHENTICATED);

  // Without a password the open fails with one code; after a wrong one it fails with another, so
  // the two cases stay apart.
  port_.GivePassword("not-the-password");
  EXPECT_EQ(port_.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
  char text[512] = {};
  ASSERT_GT(
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_LOGON_FAILURE, 0, text, sizeof text, nullptr),
      0u);
  // The system's text for the code must carry the phrase about the refused password, and must
  // never echo the password that was given.
  EXPECT_NE(std::string(text).find("password non accettati dalla radio"), std::string::npos) << text;
  EXPECT_EQ(std::string(text).find("not-the-password"), std::string::npos);
}

TEST_F(IcomLanPort, AServerKilledMidSessionIsReportedAsALostLine) {
  port_.GivePassword(kPassword);
  ASSERT_NE(port_.Open(), INVALID_HANDLE_VALUE) << GetLastError() << "\n" << server_->Log();
  ASSERT_TRUE(port_.Write(kReadFrequency));
  // One full round trip first shows that the session worked before the server goes away.
  ASSERT_EQ(port_.Read(kFrequencyReply.size()), kFrequencyReply);

  const auto killed = std::chrono::steady_clock::now();
  server_->Kill();
  // No byte will come after the kill, so only the loss of the link can end this wait.
  DWORD mask = EV_RXCHAR;
  ASSERT_TRUE(SetCommMask(port_.handle(), mask));
  DWORD events = 0;
  const bool waited = WaitCommEvent(port_.handle(), &events, &port_.overlapped()) ||
                      (GetLastError() == ERROR_IO_PENDING &&
                       GetOverlappedResult(port_.handle(), &port_.overlapped(), &events, TRUE));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_FALSE(waited);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // as for a radio unplugged
  std::printf("the lost server was reported after %.1f s\n", seconds);
  // The link is declared lost after 5 s of silence; far more means it was
  // found some other way, or late.
  EXPECT_LT(seconds, 15.0);
}

TEST_F(IcomLanPort, ClosingSaysGoodbyeAndTheRadioCanBeOpenedAgainAtOnce) {
  port_.GivePassword(kPassword);
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(port_.Open(), INVALID_HANDLE_VALUE) << "round " << round << ": " << GetLastError();
    ASSERT_TRUE(port_.Write(kReadFrequency));
    EXPECT_EQ(port_.Read(kFrequencyReply.size()), kFrequencyReply) << "round " << round;
    port_.Close();
  }
  // Each close: the token removed, then both streams' disconnects, which
  // wfserver answers by deleting the sessions at once.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string log = server_->Log();
    return Occurrences(log, "Received token disconnect request") == 2 &&
           Occurrences(log, "Deleting \"CIV\" connection") == 2 &&
           Occurrences(log, "Deleting \"Control\" connection") == 2;
  })) << server_->Log();
}

}  // namespace
}  // namespace varnel::test
