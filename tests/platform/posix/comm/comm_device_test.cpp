// Serial devices over pseudo-terminal pairs: overlapped waits, reads, writes,
// purges, the event rules of an OVERLAPPED record and the refusal of one that a
// pending call still holds, a far end that goes away, exclusive opening and bad handles.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pty_pair.h"

namespace varnel::test {
namespace {

bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
bool BecomesSignalled(HANDLE event) { return WaitForSingleObject(event, 20000) == WAIT_OBJECT_0; }

// An open port with the program's settings: reads return what is queued or
// wait for the first byte; the mask is EV_RXCHAR | EV_CTS.
class OpenPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = pty_.Open();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 1000, 1000};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_CTS));
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(port_));
    }
    CloseHandle(overlapped_.hEvent);
  }

  DWORD QueuedBytes() {
    COMSTAT status{};
    DWORD errors = 0;
    EXPECT_TRUE(ClearCommError(port_, &errors, &status));
    return status.cbInQue;
  }

  bool WaitForQueued(DWORD count) {
    return WaitUntil([&] { return QueuedBytes() >= count; });
  }

  // Nobody reads the master: the pty's buffer fills and the write of `bytes`
  // on overlapped_ stays pending.
  void StartAWriteTheFarEndDoesNotTake(const std::string& bytes, DWORD* written) {
    COMMTIMEOUTS noWriteTimeout{MAXDWORD, MAXDWORD, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &noWriteTimeout));
    ASSERT_FALSE(WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), written, &overlapped_));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }

  PtyPair pty_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
};

TEST_F(OpenPort, WaitCommEventResetsItsEventAndCompletesWhenBytesArrive) {
  SetEvent(overlapped_.hEvent);
  DWORD events = 0xDEAD;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(IsSignalled(overlapped_.hEvent));

  pty_.Send("A");
  ASSERT_TRUE(BecomesSignalled(overlapped_.hEvent));
  DWORD transferred = 1;
  EXPECT_TRUE(GetOverlappedResult(port_, &overlapped_, &transferred, TRUE));
  EXPECT_EQ(events, EV_RXCHAR);

  // Bytes already waiting complete the next wait at once, and set the event.
  ResetEvent(overlapped_.hEvent);
  events = 0;
  EXPECT_TRUE(WaitCommEvent(port_, &events, &overlapped_));
  EXPECT_EQ(events, EV_RXCHAR);
  EXPECT_TRUE(IsSignalled(overlapped_.hEvent));
}

TEST_F(OpenPort, OneByteReadsReturnTheBytesInOrder) {
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>(i * 7);
  pty_.Send(sent);
  std::string received;
  while (received.size() < sent.size()) {
    // The worker's pattern: wait for a comm event, then read while bytes are queued.
    DWORD events = 0;
    if (!WaitCommEvent(port_, &events, &overlapped_)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      ASSERT_TRUE(BecomesSignalled(overlapped_.hEvent));
    }
    while (QueuedBytes() > 0) {
      char byte = 0;
      DWORD read = 0;
      ASSERT_TRUE(ReadFile(port_, &byte, 1, &read, &overlapped_)) << GetLastError();
      ASSERT_EQ(read, 1u);
      received += byte;
    }
  }
  EXPECT_EQ(received, sent);
}

TEST_F(OpenPort, ReadWithNothingQueuedWaitsForTheFirstBytes) {
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_FALSE(ReadFile(port_, buffer, sizeof buffer, &read, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_.Send("xyz");
  ASSERT_TRUE(GetOverlappedResult(port_, &overlapped_, &read, TRUE));
  EXPECT_GE(read, 1u);
  EXPECT_EQ(std::string(buffer, read), std::string("xyz").substr(0, read));
  EXPECT_TRUE(IsSignalled(overlapped_.hEvent));
}

TEST_F(OpenPort, PurgeEmptiesTheInputQueueAndAbortsAPendingRead) {
  pty_.Send("stale reply");
  ASSERT_TRUE(WaitForQueued(11));
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
  EXPECT_EQ(QueuedBytes(), 0u);

  char byte = 0;
  DWORD read = 0;
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &read, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
  EXPECT_TRUE(IsSignalled(overlapped_.hEvent));
  EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &read, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  EXPECT_FALSE(PurgeComm(port_, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(OpenPort, PurgeAbortsAWriteTheFarEndDoesNotTake) {
  const std::string big(4 * 1024 * 1024, 'w');
  DWORD written = 0;
  ASSERT_NO_FATAL_FAILURE(StartAWriteTheFarEndDoesNotTake(big, &written));
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_GT(status.cbOutQue, 0u);
  ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT));
  EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &written, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_LT(written, big.size());
}

TEST_F(OpenPort, WrittenBytesArriveAtTheFarEnd) {
  const std::string frame = "\xFE\xFE\x94\xE0\x03\xFD";
  DWORD written = 0;
  if (!WriteFile(port_, frame.data(), static_cast<DWORD>(frame.size()), &written, &overlapped_)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(port_, &overlapped_, &written, TRUE));
  }
  EXPECT_EQ(written, frame.size());
  EXPECT_TRUE(IsSignalled(overlapped_.hEvent));
  EXPECT_EQ(pty_.Receive(frame.size()), frame);
}

// Windows lets a program hand a record that a pending call still holds to a
// new call, and then the two share one status and one event: the wait's
// completion can be taken for the write's, and a read can complete later into
// a buffer no longer in use. This layer refuses such a call before it touches
// the record, so the mistake fails here instead of corrupting bytes there.
TEST_F(OpenPort, ARecordThatAPendingCallHoldsIsRefusedAndLeftAlone) {
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  const std::string frame = "\xFE\xFE\x94\xE0\x19\x00\xFD";
  DWORD written = 0;
  char byte = 0;
  DWORD read = 0;
  {
    ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteFile(port_, frame.data(), static_cast<DWORD>(frame.size()), &written, &overlapped_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(port_, &byte, 1, &read, &overlapped_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const std::string traced = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(traced.find("varnel: WriteFile failed with 87: the OVERLAPPED record is still in use by a "
                          "pending WaitCommEvent"),
              std::string::npos)
        << traced;
    EXPECT_NE(traced.find("varnel: ReadFile failed with 87"), std::string::npos) << traced;
  }
  EXPECT_EQ(overlapped_.Internal, STATUS_PENDING);
  EXPECT_FALSE(IsSignalled(overlapped_.hEvent));

  // A write with a record of its own goes out and leaves the wait's event alone.
  OVERLAPPED writeRecord{};
  writeRecord.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!WriteFile(port_, frame.data(), static_cast<DWORD>(frame.size()), &written, &writeRecord)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(port_, &writeRecord, &written, TRUE));
  }
  EXPECT_EQ(written, frame.size());
  EXPECT_EQ(pty_.Receive(frame.size()), frame);
  EXPECT_FALSE(IsSignalled(overlapped_.hEvent));

  // A second wait fails by the one-wait rule, the first completes into its own mask.
  DWORD secondEvents = 0;
  EXPECT_FALSE(WaitCommEvent(port_, &secondEvents, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  pty_.Send("\xFE");
  ASSERT_TRUE(BecomesSignalled(overlapped_.hEvent));
  EXPECT_EQ(events, EV_RXCHAR);
  EXPECT_EQ(secondEvents, 0u);

  // Once the wait has completed, its record may start a read.
  ASSERT_TRUE(ReadFile(port_, &byte, 1, &read, &overlapped_));
  EXPECT_EQ(byte, '\xFE');
  CloseHandle(writeRecord.hEvent);
}

// The same holds between reads and between writes: a read still waiting for
// its first byte keeps its record from a second read.
TEST_F(OpenPort, APendingReadOrWriteKeepsItsRecord) {
  char first = 0, second = 0;
  DWORD read = 0;
  ASSERT_FALSE(ReadFile(port_, &first, 1, &read, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(ReadFile(port_, &second, 1, &read, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  pty_.Send("r");
  ASSERT_TRUE(GetOverlappedResult(port_, &overlapped_, &read, TRUE));
  EXPECT_EQ(first, 'r');

  const std::string big(4 * 1024 * 1024, 'w');
  DWORD written = 0;
  ASSERT_NO_FATAL_FAILURE(StartAWriteTheFarEndDoesNotTake(big, &written));
  EXPECT_FALSE(WriteFile(port_, big.data(), 1, &written, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT));
  EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &written, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(OpenPort, SetCommMaskEndsAPendingWaitWithNoEvents) {
  DWORD events = 0xFFFF;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
  EXPECT_TRUE(IsSignalled(overlapped_.hEvent));
  DWORD transferred = 0;
  EXPECT_TRUE(GetOverlappedResult(port_, &overlapped_, &transferred, FALSE));
  EXPECT_EQ(events, 0u);
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(port_, &mask));
  EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(OpenPort, FarEndClosingEndsThePendingWaitAndLaterCallsFailAtOnce) {
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_.CloseMaster();
  ASSERT_TRUE(BecomesSignalled(overlapped_.hEvent));
  DWORD transferred = 0;
  EXPECT_FALSE(GetOverlappedResult(port_, &overlapped_, &transferred, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ResetEvent(overlapped_.hEvent);
  EXPECT_FALSE(WaitCommEvent(port_, &events, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(IsSignalled(overlapped_.hEvent));  // failed at once: no wake-up, no spinning
  char byte = 0;
  EXPECT_FALSE(ReadFile(port_, &byte, 1, &transferred, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(port_, "x", 1, &transferred, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  COMSTAT status{};
  EXPECT_FALSE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(port_));
  port_ = INVALID_HANDLE_VALUE;
}

// Bytes that poll reported can be gone before the read: the worker's purge
// before each write, or a second reader of the same terminal. That is no loss
// of the device: after a long stream of such races the port still works.
enum class Thief { Purge, SecondReader };

class PortUnderRaces : public OpenPort, public ::testing::WithParamInterface<Thief> {};

TEST_P(PortUnderRaces, StaysUsableWhileQueuedBytesVanish) {
  int secondReader = -1;
  if (GetParam() == Thief::SecondReader) {
    secondReader = ::open(pty_.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (secondReader < 0) GTEST_SKIP() << "the terminal is held exclusively (not running as root)";
  }
  // Single bytes, so that the terminal is often empty again right after a
  // byte was seen, as on a paced line.
  std::atomic<bool> streaming = true;
  std::atomic<bool> farEndDone = false;
  std::thread farEnd([&] {
    while (streaming) pty_.Send("\x11");
    farEndDone = true;
  });
  for (int round = 0; round < 20000; ++round) {
    if (GetParam() == Thief::Purge) {
      ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR)) << "round " << round << ", error " << GetLastError();
    } else {
      pollfd ready{secondReader, POLLIN, 0};
      char stolen[64];
      if (::poll(&ready, 1, 1000) > 0) [[maybe_unused]]
        const ssize_t n = ::read(secondReader, stolen, sizeof stolen);
      DWORD errors = 0;
      ASSERT_TRUE(ClearCommError(port_, &errors, nullptr))
          << "round " << round << ", error " << GetLastError();
    }
  }
  streaming = false;
  // The far end may be blocked on a full terminal: make room until it stops.
  EXPECT_TRUE(WaitUntil([&] { return PurgeComm(port_, PURGE_RXCLEAR) && farEndDone; }));
  farEnd.join();
  if (secondReader >= 0) ::close(secondReader);

  ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR)) << GetLastError();
  pty_.Send("end");
  ASSERT_TRUE(WaitForQueued(3));
  char tail[3] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(port_, tail, sizeof tail, &read, &overlapped_)) << GetLastError();
  EXPECT_EQ(std::string(tail, read), "end");
}

INSTANTIATE_TEST_SUITE_P(Thieves, PortUnderRaces, ::testing::Values(Thief::Purge, Thief::SecondReader),
                         [](const auto& info) {
                           return info.param == Thief::Purge ? "Purge" : "SecondReader";
                         });

TEST_F(OpenPort, OnlyOneCommEventWaitAtATime) {
  DWORD first = 0, second = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &first, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  OVERLAPPED other{};
  EXPECT_FALSE(WaitCommEvent(port_, &second, &other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));  // ends the wait while `first` still exists
}

TEST_F(OpenPort, ClosingTheHandleAbortsAPendingRead) {
  char byte = 0;
  DWORD read = 0;
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &read, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(CloseHandle(port_));
  port_ = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(IsSignalled(overlapped_.hEvent));
}

TEST(CommOpen, SecondOpenIsDeniedUntilTheFirstIsClosed) {
  PtyPair pty;
  HANDLE first = pty.Open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(pty.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CloseHandle(first));
  HANDLE again = pty.Open();
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(again));
}

TEST(CommOpen, NamesWithoutADeviceAreNotFound) {
  ScopedConfigHome config;
  for (const char* name :
       {"\\\\.\\COM200", "COM10", "\\\\.\\COM0", "COM", "\\\\.\\COM03", "/dev/null", "LPT1"}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr),
              INVALID_HANDLE_VALUE)
        << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
}

TEST(CommOpen, ShortNameWorksUpToComNine) {
  PtyPair pty;
  if (pty.comNumber() > 9) GTEST_SKIP() << "the pty got COM" << pty.comNumber();
  const std::string name = "COM" + std::to_string(pty.comNumber());
  HANDLE port =
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  // Without FILE_FLAG_OVERLAPPED every call completes before it returns.
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(port, "ok", 2, &written, nullptr));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(pty.Receive(2), "ok");
  pty.Send("r");
  char byte = 0;
  DWORD read = 0;
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  EXPECT_TRUE(ReadFile(port, &byte, 1, &read, nullptr));
  EXPECT_EQ(byte, 'r');
  EXPECT_TRUE(CloseHandle(port));
}

TEST(CommOpen, BadHandlesFailWithInvalidHandle) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE bad :
       {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7FFF0), event}) {
    OVERLAPPED overlapped{};
    DWORD value = 0;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    char byte = 0;
    auto expectInvalid = [&](BOOL result, const char* call) {
      EXPECT_FALSE(result) << call;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call;
    };
    expectInvalid(SetupComm(bad, 256, 256), "SetupComm");
    expectInvalid(GetCommTimeouts(bad, &timeouts), "GetCommTimeouts");
    expectInvalid(SetCommTimeouts(bad, &timeouts), "SetCommTimeouts");
    expectInvalid(GetCommMask(bad, &value), "GetCommMask");
    expectInvalid(SetCommMask(bad, EV_RXCHAR), "SetCommMask");
    expectInvalid(GetCommState(bad, &dcb), "GetCommState");
    expectInvalid(SetCommState(bad, &dcb), "SetCommState");
    expectInvalid(PurgeComm(bad, PURGE_RXCLEAR), "PurgeComm");
    expectInvalid(ClearCommError(bad, &value, &status), "ClearCommError");
    expectInvalid(WaitCommEvent(bad, &value, &overlapped), "WaitCommEvent");
    expectInvalid(ReadFile(bad, &byte, 1, &value, &overlapped), "ReadFile");
    expectInvalid(WriteFile(bad, &byte, 1, &value, &overlapped), "WriteFile");
    expectInvalid(GetOverlappedResult(bad, &overlapped, &value, FALSE), "GetOverlappedResult");
  }
  CloseHandle(event);
}

}  // namespace
}  // namespace varnel::test
