// The receive path end to end: a far end writes CI-V frames onto a
// pseudo-terminal; the port's worker reads them byte by byte and assembles
// them; the window thread (this program's main thread) takes each notified
// frame out of the ring and formats it, as the main window does.
//
//   stream:  long frames, first at 1 MB/s, then back to back as fast as the
//            line takes them: frames/s, MB/s, processor seconds per MB,
//            frames lost, latency under load.
//   paced:   a radio that answers, on a thread of its own: the window sends a
//            command as "Invia" does once it has handled the last reply; the
//            radio reads it and answers with one short reply. Latency from the
//            moment the reply's end byte has been written to the moment its
//            notification was handled.
//
// Usage: serial_receive_bench [stream-frames] [paced-frames] [stream-frame-length]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_ring.h"
#include "frame/reply_display.h"
#include "kernel/message_queue.h"
#include "platform/win32.h"
#include "ports/port_map.h"
#include "serial/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The command that "Invia" sends to read the frequency: it opens the line, and
// each paced reply answers it.
constexpr BYTE READ_FREQUENCY[] = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
constexpr int PACED_FRAME_LENGTH = 13;  // about a frequency reply
constexpr auto NO_PROGRESS_LIMIT = std::chrono::seconds(5);

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// FE FE E0 94, the frame's number in eight nibbles, filler, FD: no byte of the
// body is FE or FD.
Bytes NumberedFrame(std::uint32_t number, int length) {
  Bytes frame = {0xFE, 0xFE, 0xE0, 0x94};
  for (int shift = 28; shift >= 0; shift -= 4)
    frame.push_back(static_cast<std::uint8_t>((number >> shift) & 0xF));
  while (static_cast<int>(frame.size()) < length - 1)
    frame.push_back(static_cast<std::uint8_t>(0x20 + frame.size() % 64));
  frame.push_back(0xFD);
  return frame;
}

std::uint32_t FrameNumber(const std::uint8_t* frame) {
  std::uint32_t number = 0;
  for (int i = 4; i < 12; ++i) number = (number << 4) | frame[i];
  return number;
}

class FarEnd {
 public:
  FarEnd() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
      std::perror("pseudo-terminal");
      std::exit(1);
    }
    termios raw{};
    tcgetattr(m_master, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_master, TCSANOW, &raw);
    m_slavePath = ptsname(m_master);
  }
  ~FarEnd() { close(m_master); }
  const std::string& SlavePath() const { return m_slavePath; }
  void Write(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  bool Readable(std::chrono::milliseconds within) const {
    pollfd fd{m_master, POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(within.count())) == 1;
  }
  void ReadExactly(std::size_t count) const {
    std::uint8_t buffer[64];
    while (count > 0) {
      const ssize_t n = read(m_master, buffer, std::min(sizeof buffer, count));
      if (n <= 0) return;
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  int m_master = -1;
  std::string m_slavePath;
};

// The window: takes and formats every notified frame and records when.
class ReceivingWindow : public varnel::posix::WindowObject {
 public:
  ReceivingWindow(CSerialPort*& port, int frameLength, std::size_t frameCount)
      : m_port(port), m_frameLength(frameLength), m_handledAt(frameCount) {}

  LRESULT HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != UM_PORT_FRAME) return 0;
    std::uint8_t frame[FRAME_SLOT_SIZE];
    const int length = static_cast<int>(lParam);
    const bool taken = TakeFrame(m_port->m_frames, static_cast<int>(wParam), length, frame);
    const auto text =
        taken ? FormatReplyFrame(std::span<const std::uint8_t>(frame, static_cast<std::size_t>(length)))
              : std::nullopt;
    // A frame that arrived behind one the window had not yet taken shows the
    // taken bytes as zeros in front of it: delivered all the same.
    const int zeros = length - m_frameLength;
    const bool shaped =
        text && zeros >= 0 && std::all_of(frame, frame + zeros, [](std::uint8_t b) { return b == 0; });
    const std::uint32_t number = shaped ? FrameNumber(frame + zeros) : 0;
    if (shaped && number < m_handledAt.size() &&
        Bytes(frame + zeros, frame + length) == NumberedFrame(number, m_frameLength)) {
      m_handledAt[number] = m_lastHandled = Clock::now();
      m_intact.fetch_add(1);
    } else {
      ++m_damaged;
    }
    return 0;
  }

  Clock::time_point LastHandled() const { return m_lastHandled; }
  std::size_t Intact() const { return m_intact.load(); }
  std::size_t Damaged() const { return m_damaged; }
  Clock::time_point HandledAt(std::size_t number) const { return m_handledAt[number]; }

 private:
  CSerialPort*& m_port;
  int m_frameLength;
  std::vector<Clock::time_point> m_handledAt;
  std::atomic<std::size_t> m_intact = 0;
  std::size_t m_damaged = 0;
  Clock::time_point m_lastHandled;
};

// Runs this thread's message loop, blocking in GetMessageA as the window
// thread does, until `done` holds or nothing has been handled for a while. A
// watchdog posts WM_NULL now and then so the loop can notice a standstill.
template <class Done>
void PumpUntil(HWND hWnd, const ReceivingWindow& window, Done done) {
  std::atomic<bool> watching = true;
  std::thread watchdog([&] {
    while (watching) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      PostMessageA(hWnd, WM_NULL, 0, 0);
    }
  });
  std::size_t lastCount = 0;
  auto lastProgress = Clock::now();
  MSG msg;
  while (!done() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageA(&msg);
    if (window.Intact() != lastCount) {
      lastCount = window.Intact();
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > NO_PROGRESS_LIMIT) {
      break;
    }
  }
  watching = false;
  watchdog.join();
}

struct OpenLine {
  explicit OpenLine(int frameLength, std::size_t frameCount)
      : window(std::make_shared<ReceivingWindow>(port, frameLength, frameCount)),
        notify(varnel::posix::RegisterWindow(window)) {
    const auto number = varnel::posix::PinToFreeComNumber(farEnd.SlavePath(), "Benchmark line");
    if (!number) {
      std::fprintf(stderr, "cannot pin %s in the port map\n", farEnd.SlavePath().c_str());
      std::exit(1);
    }
    comNumber = *number;
    ResetFrameAssemblyState();
    port = new CSerialPort;
    if (!port->Open(&notify, comNumber, 115200, 'N', 8, 1, 1, 1)) {
      std::fprintf(stderr, "cannot open COM%d\n", comNumber);
      std::exit(1);
    }
    port->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, port);
    // The worker purges the line as it starts; a request that reaches the far
    // end shows that it is past that.
    port->RequestSend(READ_FREQUENCY, sizeof READ_FREQUENCY);
    farEnd.ReadExactly(sizeof READ_FREQUENCY);
  }
  ~OpenLine() {
    port->m_pWorker->SuspendThread();
    delete port;
    varnel::posix::UnregisterWindow(notify.m_hWnd);
    varnel::posix::UnpinComNumber(comNumber, farEnd.SlavePath());
  }

  FarEnd farEnd;
  CSerialPort* port = nullptr;
  std::shared_ptr<ReceivingWindow> window;
  CWnd notify;
  int comNumber = 0;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

// bytesPerSecond 0: as fast as the line takes them.
void Stream(std::size_t frameCount, int frameLength, double bytesPerSecond) {
  OpenLine line(frameLength, frameCount);
  const auto frameInterval =
      std::chrono::duration<double>(bytesPerSecond > 0 ? frameLength / bytesPerSecond : 0);
  std::vector<Clock::time_point> writtenAt(frameCount);
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t i = 0; i < frameCount; ++i) {
      if (bytesPerSecond > 0) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(frameInterval * static_cast<double>(i)));
      }
      line.farEnd.Write(NumberedFrame(static_cast<std::uint32_t>(i), frameLength));
      writtenAt[i] = Clock::now();
    }
  });
  PumpUntil(line.notify.m_hWnd, *line.window, [&] { return line.window->Intact() == frameCount; });
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const auto end = line.window->LastHandled();
  writer.join();

  const double seconds = std::chrono::duration<double>(end - start).count();
  const double megabytes = static_cast<double>(line.window->Intact()) * frameLength / 1e6;
  std::vector<double> latencies;
  for (std::size_t i = 0; i < frameCount; ++i) {
    if (line.window->HandledAt(i) != Clock::time_point{}) {
      latencies.push_back(
          std::chrono::duration<double, std::milli>(line.window->HandledAt(i) - writtenAt[i]).count());
    }
  }
  char offered[32] = "unpaced";
  if (bytesPerSecond > 0) std::snprintf(offered, sizeof offered, "%.2f MB/s offered", bytesPerSecond / 1e6);
  std::printf("stream (%s): %zu frames of %d bytes: %zu delivered, %zu damaged notifications, %zu lost\n",
              offered, frameCount, frameLength, line.window->Intact(), line.window->Damaged(),
              frameCount - line.window->Intact());
  std::printf("stream (%s): %.0f frames/s, %.2f MB/s, %.3f CPU s/MB (whole process, far end included)\n",
              offered, static_cast<double>(line.window->Intact()) / seconds, megabytes / seconds,
              cpu / megabytes);
  std::printf("stream (%s): latency p50 %.3f ms, p99 %.3f ms\n", offered, Percentile(latencies, 0.50),
              Percentile(latencies, 0.99));
}

void Paced(std::size_t frameCount) {
  OpenLine line(PACED_FRAME_LENGTH, frameCount);
  // The radio, on a thread of its own: each command it reads gets one reply.
  std::vector<Clock::time_point> writtenAt(frameCount);
  std::atomic<bool> stopping = false;
  std::thread radio([&] {
    for (std::size_t i = 0; i < frameCount; ++i) {
      while (!line.farEnd.Readable(std::chrono::milliseconds(100)))
        if (stopping) return;
      line.farEnd.ReadExactly(sizeof READ_FREQUENCY);
      line.farEnd.Write(NumberedFrame(static_cast<std::uint32_t>(i), PACED_FRAME_LENGTH));
      writtenAt[i] = Clock::now();
    }
  });
  // The window sends the next command once it has handled the last reply.
  std::size_t commands = 0;
  const auto sendCommand = [&] {
    line.port->RequestSend(READ_FREQUENCY, sizeof READ_FREQUENCY);
    ++commands;
  };
  sendCommand();
  PumpUntil(line.notify.m_hWnd, *line.window, [&] {
    const std::size_t handled = line.window->Intact();
    if (handled == commands && handled < frameCount) sendCommand();
    return handled == frameCount;
  });
  stopping = true;
  radio.join();

  std::vector<double> latencies;
  for (std::size_t i = 0; i < line.window->Intact(); ++i) {
    latencies.push_back(
        std::chrono::duration<double, std::milli>(line.window->HandledAt(i) - writtenAt[i]).count());
  }
  std::printf("paced: %zu replies of %d bytes: %zu handled; latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              frameCount, PACED_FRAME_LENGTH, latencies.size(), Percentile(latencies, 0.50),
              Percentile(latencies, 0.99), Percentile(latencies, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t streamFrames = argc > 1 ? std::stoul(argv[1]) : 50000;
  const std::size_t pacedFrames = argc > 2 ? std::stoul(argv[2]) : 5000;
  const int streamFrameLength = std::clamp(argc > 3 ? std::stoi(argv[3]) : 200, 13, FRAME_SLOT_SIZE);

  // A private configuration folder, so the user's port map stays untouched.
  std::string configHome = (std::filesystem::temp_directory_path() / "varnel-bench-XXXXXX").string();
  if (mkdtemp(configHome.data()) == nullptr) return 1;
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);

  Stream(streamFrames, streamFrameLength, 1e6);
  Stream(streamFrames, streamFrameLength, 0);
  Paced(pacedFrames);

  std::filesystem::remove_all(configHome);
  return 0;
}
