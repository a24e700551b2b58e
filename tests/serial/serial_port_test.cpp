// CSerialPort on a pseudo-terminal: the test thread plays the window thread
// (it owns the notify window and pumps its messages) and the far end of the
// line (the pseudo-terminal's master side).
#include "serial/serial_port.h"

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "config/config_paths.h"
#include "kernel/handle_table.h"
#include "serial_test_support.h"

namespace varnel::test {
namespace {

using varnel::posix::OpenHandleCount;

const Bytes ACK_REPLY = {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD};
const Bytes READ_FREQUENCY = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFrameAssemblyState();
    m_handlesBefore = OpenHandleCount();
  }

  void TearDown() override {
    Close();
    // The worker's own thread handle goes once the ended thread has let go of
    // its thread object, a moment after the port's teardown returned.
    EXPECT_TRUE(WaitUntil([&] { return OpenHandleCount() == m_handlesBefore; }))
        << OpenHandleCount() << " handles, " << m_handlesBefore << " before: a handle outlived its port";
  }

  // 9600 baud, 8N1, RTS and DTR raised: what the main window passes by default.
  BOOL Open(char parity = 'N', int rtsControl = 1, int dtrControl = 1, int baudRate = 9600) {
    port = new CSerialPort;
    window.target->TakeFramesFrom(port);
    return port->Open(&window.wnd, pinned.ComNumber(), baudRate, parity, 8, 1, rtsControl, dtrControl);
  }

  void OpenAndStart() {
    ASSERT_EQ(Open(), 1);
    port->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, port);
    ASSERT_NE(port->m_pWorker, nullptr);
  }

  // The worker purges the line as it starts; one request answered shows it is
  // past that and will keep what arrives from now on.
  void WaitUntilListening() {
    Send(READ_FREQUENCY);
    ASSERT_EQ(line.Read(READ_FREQUENCY.size()), READ_FREQUENCY);
  }

  // As the main window closes a port: suspend the worker, then destroy.
  void Close() {
    if (port == nullptr) return;
    if (port->m_pWorker != nullptr) port->m_pWorker->SuspendThread();
    delete port;
    port = nullptr;
    window.target->TakeFramesFrom(nullptr);
  }

  // Hands the line a reply and dispatches messages until its frame is in.
  void Reply(const Bytes& bytes, std::size_t framesExpected) {
    line.Write(bytes);
    ASSERT_TRUE(PumpUntil([&] { return window.target->Messages(UM_PORT_FRAME).size() >= framesExpected; }));
  }

  void Send(const Bytes& frame) { port->RequestSend(frame.data(), static_cast<int>(frame.size())); }

  PortMessage Error(DWORD code) const { return {UM_PORT_ERROR, code, pinned.ComNumber()}; }
  PortMessage Cts() const { return {UM_PORT_CTS, 0, pinned.ComNumber()}; }

  ScopedConfigHome config;
  PseudoTerminal line;
  PinnedPort pinned{line};
  NotifyWindow window;
  CSerialPort* port = nullptr;

 private:
  std::size_t m_handlesBefore = 0;
};

TEST_F(SerialPortTest, FrameHandedToRequestSendArrivesByteForByte) {
  OpenAndStart();
  for (std::size_t size : {1u, 6u, 200u, 512u}) {
    Bytes frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + size);
    Send(frame);
    EXPECT_EQ(line.Read(size), frame) << size << " bytes";
  }
}

// The worker keeps one comm-event wait pending across sends and replies and
// never starts another meanwhile (the platform traces such a start): under
// Wine the refused start sets the wait's event, and a worker that waited on
// it would wake for nothing, again and again, and never send.
TEST_F(SerialPortTest, NeverStartsASecondCommEventWaitWhileOneIsPending) {
  const ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");  // before the port's I/O thread starts
  ::testing::internal::CaptureStderr();
  OpenAndStart();
  WaitUntilListening();
  const Bytes frequencyReply = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};
  for (std::size_t press = 1; press <= 5; ++press) {
    Send(READ_FREQUENCY);
    ASSERT_EQ(line.Read(READ_FREQUENCY.size()), READ_FREQUENCY) << press;
    Reply(frequencyReply, press);
  }
  Close();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SerialPortTest, FrameLongerThanTheSendBufferIsNotSent) {
  OpenAndStart();
  const Bytes tooLong(513, 0x55);
  Send(tooLong);
  Send(READ_FREQUENCY);
  EXPECT_EQ(line.Read(READ_FREQUENCY.size()), READ_FREQUENCY);
  PumpPending();
  EXPECT_TRUE(window.target->Messages(UM_PORT_ERROR).empty());
}

TEST_F(SerialPortTest, RepliesBecomeFrameNotificationsInOrder) {
  OpenAndStart();
  WaitUntilListening();
  // An end byte outside a frame is notified (and left in its slot by the
  // window); the next preamble then moves on to slot 1.
  Reply({0x01, 0xFD}, 1);
  Reply(ACK_REPLY, 2);
  // A reply in two bursts.
  line.Write({0xFE, 0xFE, 0xE0, 0x94, 0x03});
  Reply({0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}, 3);

  const std::vector<PortMessage> expected = {
      {UM_PORT_FRAME, 0, 2}, {UM_PORT_FRAME, 1, 6}, {UM_PORT_FRAME, 1, 11}};
  EXPECT_EQ(window.target->Messages(UM_PORT_FRAME), expected);
  const std::vector<Bytes> frames = {ACK_REPLY,
                                     {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}};
  EXPECT_EQ(window.target->Frames(), frames);
  EXPECT_TRUE(window.target->Messages(UM_PORT_ERROR).empty());
}

TEST_F(SerialPortTest, EveryWakePostsExactlyOneCtsBeforeItsFrames) {
  OpenAndStart();
  constexpr std::size_t REPLIES = 10;
  for (std::size_t i = 1; i <= REPLIES; ++i) {
    Send(READ_FREQUENCY);
    ASSERT_EQ(line.Read(READ_FREQUENCY.size()), READ_FREQUENCY);
    Reply(ACK_REPLY, i);
  }
  // One reply in one burst wakes the worker once: one UM_PORT_CTS, then the frame.
  std::vector<PortMessage> expected;
  for (std::size_t i = 0; i < REPLIES; ++i) {
    expected.push_back(Cts());
    expected.push_back({UM_PORT_FRAME, 0, static_cast<LPARAM>(ACK_REPLY.size())});
  }
  EXPECT_EQ(window.target->Messages(), expected);
}

TEST_F(SerialPortTest, BytesQueuedBeforeASendArePurged) {
  OpenAndStart();
  // Holding the port's lock keeps the worker inside ServiceSend, after it has
  // taken up the request and before its purge, while a stale reply arrives.
  EnterCriticalSection(&port->m_lock);
  Send(READ_FREQUENCY);  // gives up after 200 ms: the worker cannot write yet
  ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(port->m_hSendEvent, 0) == WAIT_TIMEOUT; }));
  line.Write(ACK_REPLY);
  ASSERT_TRUE(WaitUntil([&] {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(port->m_hPort, &errors, &status) && status.cbInQue == ACK_REPLY.size();
  }));
  LeaveCriticalSection(&port->m_lock);

  ASSERT_EQ(line.Read(READ_FREQUENCY.size()), READ_FREQUENCY);
  const Bytes answer = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};
  Reply(answer, 1);
  EXPECT_EQ(window.target->Frames(), std::vector<Bytes>{answer});
  EXPECT_EQ(window.target->Messages(UM_PORT_FRAME).size(), 1u);
}

TEST_F(SerialPortTest, StopAndSendSignalledTogetherEndTheWorkerWithoutWriting) {
  OpenAndStart();
  WaitUntilListening();
  port->m_pWorker->SuspendThread();
  Send(READ_FREQUENCY);          // the suspended worker cannot take it up: 200 ms
  SetEvent(port->m_hStopEvent);  // as the destructor will, before the worker runs again
  Close();                       // resumes the worker, which sees both and takes the stop
  EXPECT_TRUE(line.Pending().empty());
}

TEST_F(SerialPortTest, WorkerEndsWithExitCode100) {
  ASSERT_EQ(Open(), 1);
  CWinThread* worker =
      AfxBeginThread(CSerialPort::WorkerMain, port, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(worker, nullptr);
  worker->m_bAutoDelete = FALSE;  // keep the thread object to read the exit code
  worker->ResumeThread();
  port->m_pWorker = worker;
  Close();
  ASSERT_EQ(WaitForSingleObject(worker->m_hThread, 20000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeThread(worker->m_hThread, &exitCode));
  EXPECT_EQ(exitCode, 100u);
  delete worker;
}

// Settings the line cannot take (as a stored setting that matches no list
// item gives them): Open fails with the reason as its last error, posts
// nothing, and the device is closed again, free for the next try.
struct RejectedSetting {
  const char* name;
  int baudRate;
  char parity;
  int dataBits;
  int stopBits;
  int dtrControl;
};

class RejectedSettingTest : public SerialPortTest, public ::testing::WithParamInterface<RejectedSetting> {};

TEST_P(RejectedSettingTest, FailsTheOpenAndLeavesThePortClosed) {
  const RejectedSetting& setting = GetParam();
  port = new CSerialPort;
  window.target->TakeFramesFrom(port);
  EXPECT_EQ(port->Open(&window.wnd, pinned.ComNumber(), setting.baudRate, setting.parity, setting.dataBits,
                       setting.stopBits, 1, setting.dtrControl),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(port->m_hPort, nullptr);
  PumpPending();
  EXPECT_TRUE(window.target->Messages().empty());
  Close();
  ASSERT_EQ(Open(), 1) << "the device was left held";
}

INSTANTIATE_TEST_SUITE_P(Open, RejectedSettingTest,
                         ::testing::Values(RejectedSetting{"ParityBuildCommDcbRejects", 4800, 'X', 8, 1, 1},
                                           RejectedSetting{"EmptyParity", 4800, '\0', 8, 1, 1},
                                           RejectedSetting{"DtrControl3", 4800, 'N', 8, 1, 3},
                                           RejectedSetting{"BaudRate0", 0, 'N', 8, 1, 1},
                                           RejectedSetting{"DataBits0", 9600, 'N', 0, 1, 1},
                                           RejectedSetting{"DataBits9", 9600, 'N', 9, 1, 1},
                                           RejectedSetting{"StopBits3", 9600, 'N', 8, 3, 1},
                                           RejectedSetting{"TwoStopBitsWithFiveDataBits", 9600, 'N', 5, 2,
                                                           1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineControls {
  int rtsControl, dtrControl;
  DWORD fRtsControl, fDtrControl;
};

class LineControlsTest : public SerialPortTest, public ::testing::WithParamInterface<LineControls> {};

TEST_P(LineControlsTest, TakeTheirLowTwoBits) {
  const LineControls& controls = GetParam();
  ASSERT_EQ(Open('N', controls.rtsControl, controls.dtrControl), 1);
  PumpPending();
  EXPECT_TRUE(window.target->Messages().empty());
  DCB applied{};
  ASSERT_TRUE(GetCommState(port->m_hPort, &applied));
  EXPECT_EQ(applied.fRtsControl, controls.fRtsControl);
  EXPECT_EQ(applied.fDtrControl, controls.fDtrControl);
  EXPECT_EQ(applied.BaudRate, 9600u);
  EXPECT_EQ(applied.fOutX, 0u);
  EXPECT_EQ(applied.fInX, 0u);
  EXPECT_EQ(port->m_lineSpec, "baud=9600 parity=N data=8 stop=1");
}

INSTANTIATE_TEST_SUITE_P(Open, LineControlsTest,
                         ::testing::Values(LineControls{0, 0, RTS_CONTROL_DISABLE, DTR_CONTROL_DISABLE},
                                           LineControls{3, 1, RTS_CONTROL_TOGGLE, DTR_CONTROL_ENABLE},
                                           LineControls{5, 4, RTS_CONTROL_ENABLE, DTR_CONTROL_DISABLE}));

TEST(SerialPortNames, TwoDigitPortNumberOpensItsDevice) {
  ScopedConfigHome config;
  PseudoTerminal line;
  std::filesystem::create_directories(varnel::posix::ConfigDirectory());
  std::ofstream(varnel::posix::ConfigDirectory() / "ports.conf") << "COM12 = " << line.SlavePath() << "\n";
  NotifyWindow window;
  CSerialPort port;
  EXPECT_EQ(port.Open(&window.wnd, 12, 9600, 'N', 8, 1, 1, 1), 1);
}

// Ports that cannot be opened: Open returns 0, posts nothing, leaves the lock
// free, and the object closes only what it created.
enum class Unavailable { Missing, HeldByAnotherPort, HeldByAnotherProgram };

class UnavailablePortTest : public SerialPortTest, public ::testing::WithParamInterface<Unavailable> {};

TEST_P(UnavailablePortTest, OpenFailsCleanly) {
  std::unique_ptr<CSerialPort> holder;
  int otherProgram = -1;
  int portNumber = pinned.ComNumber();
  DWORD expectedError = ERROR_ACCESS_DENIED;
  switch (GetParam()) {
    case Unavailable::Missing:
      portNumber = 49;
      expectedError = ERROR_FILE_NOT_FOUND;
      break;
    case Unavailable::HeldByAnotherPort:
      holder = std::make_unique<CSerialPort>();
      ASSERT_EQ(holder->Open(&window.wnd, portNumber, 9600, 'N', 8, 1, 1, 1), 1);
      break;
    case Unavailable::HeldByAnotherProgram:
      // Serial programs hold a line exclusively as this one does.
      otherProgram = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(otherProgram, 0);
      ASSERT_EQ(::ioctl(otherProgram, TIOCEXCL), 0);
      ASSERT_EQ(::flock(otherProgram, LOCK_EX | LOCK_NB), 0);
      break;
  }
  const std::size_t handlesBefore = OpenHandleCount();
  port = new CSerialPort;
  EXPECT_EQ(port->Open(&window.wnd, portNumber, 9600, 'N', 8, 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), expectedError);
  EXPECT_EQ(port->m_hPort, nullptr);
  EXPECT_EQ(OpenHandleCount(), handlesBefore + 7) << "only the seven events";

  std::atomic<bool> lockFree = false;
  std::thread other([&] {
    EnterCriticalSection(&port->m_lock);
    LeaveCriticalSection(&port->m_lock);
    lockFree = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return lockFree.load(); }));
  other.join();

  Close();
  EXPECT_EQ(OpenHandleCount(), handlesBefore);
  PumpPending();
  EXPECT_TRUE(window.target->Messages().empty());
  if (otherProgram >= 0) ::close(otherProgram);
}

INSTANTIATE_TEST_SUITE_P(Open, UnavailablePortTest,
                         ::testing::Values(Unavailable::Missing, Unavailable::HeldByAnotherPort,
                                           Unavailable::HeldByAnotherProgram),
                         [](const auto& info) {
                           switch (info.param) {
                             case Unavailable::Missing:
                               return "Missing";
                             case Unavailable::HeldByAnotherPort:
                               return "HeldByAnotherPort";
                             case Unavailable::HeldByAnotherProgram:
                               return "HeldByAnotherProgram";
                           }
                           return "";
                         });

TEST_F(SerialPortTest, FarEndVanishingWhileConnected) {
  OpenAndStart();
  WaitUntilListening();
  Reply(ACK_REPLY, 1);
  const std::size_t messagesBefore = window.target->Messages().size();

  line.Hangup();
  ASSERT_TRUE(WaitUntil([&] {
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(port->m_hPort, &errors, &status);
  }));
  // The loss ends the pending comm-event wait; the next one fails and is
  // reported. A send after the loss fails and is reported, and so is the
  // comm-event wait that the worker then issues: one report per failed call,
  // and no call without a send request.
  Send(READ_FREQUENCY);
  ASSERT_EQ(WaitForSingleObject(port->m_hSentEvent, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(PumpUntil([&] { return window.target->Messages().size() >= messagesBefore + 3; }));
  const std::vector<PortMessage> all = window.target->Messages();
  const std::vector<PortMessage> afterLoss(all.begin() + static_cast<std::ptrdiff_t>(messagesBefore),
                                           all.end());
  EXPECT_EQ(afterLoss, std::vector<PortMessage>(3, Error(ERROR_ACCESS_DENIED)));

  // The idle worker of a vanished device sleeps: over half a second the whole
  // process uses far less than half a second of processor time, and posts
  // nothing more. (A spinning worker would use all the time it gets.)
  const std::size_t messagesAfterLoss = all.size();
  const double cpuBefore = ProcessCpuSeconds();
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, 500);
  CloseHandle(never);
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.25);
  PumpPending();
  EXPECT_EQ(window.target->Messages().size(), messagesAfterLoss);

  Close();

  // The line comes back (as a new pseudo-terminal under a COM number).
  PseudoTerminal back;
  PinnedPort backPin(back);
  port = new CSerialPort;
  window.target->TakeFramesFrom(port);
  ASSERT_EQ(port->Open(&window.wnd, backPin.ComNumber(), 9600, 'N', 8, 1, 1, 1), 1);
  port->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, port);
  port->RequestSend(READ_FREQUENCY.data(), static_cast<int>(READ_FREQUENCY.size()));
  EXPECT_EQ(back.Read(READ_FREQUENCY.size()), READ_FREQUENCY);
  back.Write(ACK_REPLY);
  ASSERT_TRUE(PumpUntil([&] { return window.target->Frames().size() == 2; }));
  EXPECT_EQ(window.target->Frames().back(), ACK_REPLY);
  Close();
}

// --- a window that lags behind the line -------------------------------------------

// Numbered frames FE FE E0 94 7F <hundreds> <units> FD.
std::vector<Bytes> NumberedFrames(int count) {
  std::vector<Bytes> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back({0xFE, 0xFE, 0xE0, 0x94, 0x7F, static_cast<std::uint8_t>(i / 100),
                      static_cast<std::uint8_t>(i % 100), 0xFD});
  return frames;
}

class LaggingWindowTest : public SerialPortTest {
 protected:
  static constexpr int FRAMES = 200;
  static constexpr DWORD FRAME_LENGTH = 8;

  // The far end sends FRAMES frames while the window takes none: the worker
  // fills every slot, then holds the first byte of the next frame and the rest
  // waits in the device's queue.
  void FillTheRingWithoutTaking() {
    OpenAndStart();
    WaitUntilListening();
    Bytes stream;
    for (const Bytes& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
    line.Write(stream);
    const DWORD waiting = static_cast<DWORD>(stream.size()) - FRAME_SLOTS * FRAME_LENGTH - 1;
    ASSERT_TRUE(WaitUntil([&] { return QueuedBytes() == waiting; })) << QueuedBytes() << " bytes queued";
  }

  DWORD QueuedBytes() {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(port->m_hPort, &errors, &status) ? status.cbInQue : 0xFFFFFFFF;
  }

  const std::vector<Bytes> frames = NumberedFrames(FRAMES);
};

TEST_F(LaggingWindowTest, EveryFrameIsShownOnceTheWindowCatchesUp) {
  FillTheRingWithoutTaking();
  ASSERT_TRUE(PumpUntil([&] { return window.target->Frames().size() >= frames.size(); }));
  EXPECT_EQ(window.target->Frames(), frames);
  EXPECT_TRUE(window.target->Messages(UM_PORT_ERROR).empty());
}

TEST_F(LaggingWindowTest, ClosingEndsAWorkerThatWaitsForTheWindow) {
  FillTheRingWithoutTaking();
  Close();  // returns: the worker's wait also watches the stop
}

TEST_F(LaggingWindowTest, ASendIsServedWhileTheWorkerWaitsForTheWindow) {
  FillTheRingWithoutTaking();
  Send(READ_FREQUENCY);
  EXPECT_EQ(line.Read(READ_FREQUENCY.size()), READ_FREQUENCY);
  // The purge before the write dropped the unread stream; the reply to the
  // command is shown after the frames the window has yet to take.
  line.Write(ACK_REPLY);
  ASSERT_TRUE(PumpUntil([&] { return window.target->Frames().size() == FRAME_SLOTS + 1; }));
  const std::vector<Bytes> shown = window.target->Frames();
  EXPECT_EQ(std::vector<Bytes>(shown.begin(), shown.begin() + FRAME_SLOTS),
            std::vector<Bytes>(frames.begin(), frames.begin() + FRAME_SLOTS));
  EXPECT_EQ(shown.back(), ACK_REPLY);
}

TEST_F(SerialPortTest, DestroyingAWorkerSuspendedSeveralTimes) {
  OpenAndStart();
  port->m_pWorker->SuspendThread();
  port->m_pWorker->SuspendThread();
  Close();  // suspends a third time, then resumes all three and stops it
}

TEST_F(SerialPortTest, DestroyingAWorkerSuspendedWhileItHoldsTheLock) {
  OpenAndStart();
  // Keep bytes coming so the worker keeps taking the lock to read them, and
  // suspend it until it is caught holding the lock.
  std::atomic<bool> feeding = true;
  std::thread feeder([&] {
    const Bytes burst(256, 0x11);
    while (feeding) line.Offer(burst, std::chrono::milliseconds(10));
  });
  // The worker holds the lock only for a moment per byte, so the catch is
  // tried as often as possible (no pause between tries) within the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool caughtHoldingLock = false;
  while (!caughtHoldingLock && std::chrono::steady_clock::now() < deadline) {
    port->m_pWorker->SuspendThread();
    caughtHoldingLock = !TryEnterCriticalSection(&port->m_lock);
    if (caughtHoldingLock) break;
    LeaveCriticalSection(&port->m_lock);
    port->m_pWorker->ResumeThread();
  }
  // The worker reads for as long as bytes are queued, so the line goes quiet
  // before the port is closed.
  feeding = false;
  feeder.join();
  ASSERT_TRUE(caughtHoldingLock);
  delete port;  // the worker is suspended with the lock held
  port = nullptr;
}

TEST_F(SerialPortTest, DestroyingRightAfterTheStartManyTimes) {
  for (int round = 0; round < 200; ++round) {
    OpenAndStart();
    if (round % 2 == 1) port->m_pWorker->SuspendThread();  // maybe before it ran at all
    delete port;
    port = nullptr;
  }
}

}  // namespace
}  // namespace varnel::test
