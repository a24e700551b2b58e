// Varnel as a whole, headless (Qt's offscreen platform), against the simulated
// transceiver, in a private configuration folder:
//
//   start-up: the program started afresh several times, each time up to its
//             main window shown and painted, with the simulator's port to
//             discover. Median and range, from the process start and from
//             InitInstance.
//   paced:    the simulator streams numbered frames into the real main window
//             at a line's pace: 11-byte frames at 115200 baud, 60-byte frames
//             at 38400 baud, and the 11-byte stream again with the window
//             thread held up halfway through for 0.25 s and for 2 s. Read back
//             from the output box: frames sent, shown intact, lost, merged on
//             one line, shown with bytes in front of them; and this whole
//             process's processor time and context switches (the simulator's
//             excluded) per MB, per second and per frame.
//   burst:    2 MB of 11-byte frames as fast as the line takes them: the same
//             read-back, the best display rate over one second, the processor
//             time in the second after the last frame shown, peak memory.
//   CuteCom:  Debian's cutecom with hex output, under an X server of its own,
//             on the first paced stream for as long: its processor time and
//             context switches next to Varnel's.
//   tio:      Debian's tio -x on a terminal of its own, showing an unpaced
//             stream: its processor seconds per MB next to the burst's.
//
// Usage: varnel_app_bench [--seconds PER_PACED_STREAM] [--start-up-runs N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/main_dialog.h"
#include "app/port_lists.h"
#include "civ_sim/stream_frames.h"
#include "frame/frame_ring.h"
#include "serial/serial_port.h"
#include "simulator_process.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace {

namespace ui = varnel::posix::ui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel::test::ChildProcess;
using varnel::test::FindOnPath;
using varnel::test::SimulatorProcess;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t SIMULATOR_ADDRESS = 0x94;
// Bytes per second of a line: 10 bits a byte.
constexpr std::uint64_t LINE_115200_BAUD = 11520;
constexpr std::uint64_t LINE_38400_BAUD = 3840;

struct StreamConfig {
  std::size_t frameLength;
  std::uint64_t bytesPerSecond;    // 0: as fast as the line takes them
  std::chrono::milliseconds hold;  // the window thread held up this long halfway through
};

// The first one is also the stream the other programs are measured on.
constexpr StreamConfig PACED_STREAMS[] = {
    {11, LINE_115200_BAUD, 0ms},
    {60, LINE_38400_BAUD, 0ms},
    {11, LINE_115200_BAUD, 250ms},
    {11, LINE_115200_BAUD, 2000ms},
};
constexpr StreamConfig BURST = {11, 0, 0ms};
constexpr std::size_t BURST_BYTES = 2'000'000;
constexpr std::size_t TIO_BYTES = 500'000;  // tio is slow

// A stream has ended when nothing more arrives for this long; it also leaves
// over a second of samples after the last frame.
constexpr auto STREAM_IDLE_END = 1250ms;
constexpr auto FIRST_FRAME_BOUND = 15s;
constexpr auto WATCH_STEP = 20ms;
// The CPU after the last frame shown, in these steps, up to one second.
constexpr auto AFTER_LAST_STEP = 250ms;
constexpr int AFTER_LAST_STEPS = 4;
// CuteCom reads what piled up on the line before it opened it.
constexpr auto PEER_SETTLE = 1s;
constexpr UINT UM_BENCH_FINISH = WM_USER + 100;
constexpr UINT UM_BENCH_HOLD = WM_USER + 101;
constexpr char START_UP_CHILD[] = "--start-up-once";

std::uint32_t FramesIn(std::size_t bytes, std::size_t frameLength) {
  return static_cast<std::uint32_t>(bytes / frameLength);
}

std::uint32_t FramesFor(const StreamConfig& config, double seconds) {
  if (config.bytesPerSecond == 0) return FramesIn(BURST_BYTES, config.frameLength);
  return FramesIn(static_cast<std::size_t>(static_cast<double>(config.bytesPerSecond) * seconds), config.frameLength);
}

// How long a paced stream of `frames` frames lasts.
double PacedSeconds(const StreamConfig& config, std::uint32_t frames) {
  return static_cast<double>(frames) * static_cast<double>(config.frameLength) / static_cast<double>(config.bytesPerSecond);
}

// CLOCK_MONOTONIC is the same clock in every process, so a parent's reading
// taken before starting a child can be compared with the child's.
long long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// --- what a process uses ------------------------------------------------------

struct Usage {
  double cpuSeconds = 0;
  long long contextSwitches = 0;  // voluntary and involuntary
  Usage operator-(const Usage& other) const {
    return {cpuSeconds - other.cpuSeconds, contextSwitches - other.contextSwitches};
  }
};

// The process figures count every thread of this process, ended ones too.
// The processor time comes from the CPU-time clocks, exact to the nanosecond
// for a process and for a thread alike (getrusage's are scaled apart).
Usage UsageOf(clockid_t clock, int who) {
  timespec cpu{};
  clock_gettime(clock, &cpu);
  rusage usage{};
  getrusage(who, &usage);
  return {static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9, usage.ru_nvcsw + usage.ru_nivcsw};
}

Usage UsageOfProcess() { return UsageOf(CLOCK_PROCESS_CPUTIME_ID, RUSAGE_SELF); }

// This process less the calling thread: a watcher's own looks are not Varnel's.
// The thread is read first, so that the process figure includes all of it.
Usage UsageOfOtherThreads() {
  const Usage own = UsageOf(CLOCK_THREAD_CPUTIME_ID, RUSAGE_THREAD);
  return UsageOfProcess() - own;
}

// Another process: /proc/PID/stat has the processor time of all its threads,
// the context switches are counted per thread (of the threads still running).
Usage UsageOf(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  Usage usage;
  std::ifstream stat(proc / "stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return usage;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 0; index <= 12 && fields >> field; ++index) {
    if (index == 11 || index == 12) ticks += std::stod(field);  // utime, stime
  }
  usage.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator(proc / "task", ignored)) {
    std::ifstream status(task.path() / "status");
    for (std::string entry; std::getline(status, entry);) {
      if (entry.starts_with("voluntary_ctxt_switches:") || entry.starts_with("nonvoluntary_ctxt_switches:")) {
        usage.contextSwitches += std::stoll(entry.substr(entry.find(':') + 1));
      }
    }
  }
  return usage;
}

// A "Vm...:" line of /proc/self/status, in MB.
double SelfStatusMegabytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024;
  }
  return 0;
}

// Starts VmHWM afresh at the present RSS.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// --- watching a stream from outside the window thread --------------------------

// What a watcher sees at one look: how far the stream got (lines or
// characters shown), and whether the consumer is being held up on purpose, in
// which case nothing coming is no end.
struct Look {
  std::size_t progress;
  bool held;
};

struct Sample {
  Clock::time_point at;
  std::size_t progress;
  Usage usage;
};

// Looks every WATCH_STEP until nothing has come for STREAM_IDLE_END (or
// nothing at all for FIRST_FRAME_BOUND); returns every look.
std::vector<Sample> WatchUntilIdle(const std::function<Look()>& look, const std::function<Usage()>& usage) {
  std::vector<Sample> samples;
  auto lastChange = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(WATCH_STEP);
    const Look seen = look();
    const auto now = Clock::now();
    if (samples.empty() || seen.progress != samples.back().progress || seen.held) lastChange = now;
    samples.push_back({now, seen.progress, usage()});
    const auto bound = seen.progress > 0 ? Clock::duration(STREAM_IDLE_END) : Clock::duration(FIRST_FRAME_BOUND);
    if (now - lastChange > bound) return samples;
  }
}

// The first look that saw the final progress: when the last of the stream was shown.
const Sample& LastArrival(const std::vector<Sample>& samples) {
  auto last = samples.end() - 1;
  while (last != samples.begin() && (last - 1)->progress == last->progress) --last;
  return *last;
}

// The most progress made in any stretch of at least one second, per second.
double BestOneSecondRate(const std::vector<Sample>& samples) {
  double best = 0;
  auto end = samples.begin();
  for (auto start = samples.begin(); start != samples.end(); ++start) {
    while (end != samples.end() && end->at - start->at < 1s) ++end;
    if (end == samples.end()) break;
    best = std::max(best, static_cast<double>(end->progress - start->progress) / Seconds(end->at - start->at));
  }
  return best;
}

// The first look at or after `at` (the last look if none is).
const Sample& SampleAt(const std::vector<Sample>& samples, Clock::time_point at) {
  const auto found = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.at >= at; });
  return found != samples.end() ? *found : samples.back();
}

// --- the dialog as a user drives it ---------------------------------------------

std::string Text(HWND dialog, int id) {
  HWND item = ::GetDlgItem(dialog, id);
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(item)) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Connect(HWND dialog, const std::string& portName) {
  ui::ChooseComboItem(::GetDlgItem(dialog, IDC_PORT_LIST), PortNumberFromName(portName.c_str()) - 1);
  ::SendMessageA(::GetDlgItem(dialog, IDC_CONNECT), BM_CLICK, 0, 0);
}

int RecordMessageBox(const ui::MessageBoxCall& call) {
  std::fprintf(stderr, "message box: %s\n", call.text.c_str());
  return IDOK;
}

// --- start-up ---------------------------------------------------------------------

// The child's side: the whole start-up, ended as soon as the window is painted.
// Prints milliseconds since the parent started it and since InitInstance.
int StartUpOnce(long long spawnedAt) {
  ui::SetMessageBoxHandler(RecordMessageBox);
  CVarnelApp app;
  long long paintedAt = 0;
  ui::SetModalDialogHandler([&](HWND dialog) {
    ui::ProcessPendingEvents();  // laid out and drawn
    paintedAt = MonotonicNanoseconds();
    ::EndDialog(dialog, IDCANCEL);
  });
  const long long initAt = MonotonicNanoseconds();
  app.InitInstance();
  if (paintedAt == 0) return 1;
  std::printf("%.3f %.3f\n", static_cast<double>(paintedAt - spawnedAt) / 1e6,
              static_cast<double>(paintedAt - initAt) / 1e6);
  return 0;
}

void MeasureStartUp(int runs) {
  SimulatorProcess simulator({});  // a port for discovery to find
  if (!simulator.ready()) {
    std::printf("start-up: the simulator did not start\n");
    return;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<double> fromProcessStart, fromInitInstance;
  for (int run = 0; run < runs; ++run) {
    ChildProcess child(self, {START_UP_CHILD, std::to_string(MonotonicNanoseconds())});
    std::istringstream figures(child.ReadAll());
    double sinceStart = 0, sinceInit = 0;
    if (child.WaitForExit() != 0 || !(figures >> sinceStart >> sinceInit)) {
      std::printf("start-up: run %d failed\n", run + 1);
      return;
    }
    fromProcessStart.push_back(sinceStart);
    fromInitInstance.push_back(sinceInit);
  }
  const auto [low, high] = std::minmax_element(fromProcessStart.begin(), fromProcessStart.end());
  std::printf("start-up to the first painted window (%d runs, discovery with 1 simulated port):\n", runs);
  std::printf("  from process start: median %.1f ms (%.1f to %.1f); from InitInstance: median %.1f ms; target < 300 ms\n",
              Median(fromProcessStart), *low, *high, Median(fromInitInstance));
}

// --- the stream into the main window -------------------------------------------------

// The main window, counting the lines of its output box after each frame
// notification, held up on request, and read and closed from the window
// thread when the stream is over.
class MeasuredVarnelDlg : public CVarnelDlg {
 public:
  bool Connected() const { return m_connected; }
  std::size_t LinesShown() const { return m_linesShown.load(std::memory_order_acquire); }
  bool Held() const { return m_held.load(std::memory_order_acquire); }
  // Called before posting UM_BENCH_HOLD, so that a watcher never sees a gap.
  void ExpectHold() { m_held.store(true, std::memory_order_release); }
  // Valid once the dialog has ended.
  const std::string& FinalOutput() const { return m_finalOutput; }

 protected:
  afx_msg LRESULT OnFrameMeasured(WPARAM slot, LPARAM length) {
    const LRESULT result = OnFrameReceived(slot, length);
    // The count includes the empty line after the last line end.
    const auto lines = static_cast<std::size_t>(m_outputEdit.SendMessage(EM_GETLINECOUNT, 0, 0));
    m_linesShown.store(lines - 1, std::memory_order_release);
    return result;
  }
  // A long paint, a busy machine, the window being dragged: the window thread
  // takes nothing for this long.
  afx_msg LRESULT OnHold(WPARAM milliseconds, LPARAM) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    m_held.store(false, std::memory_order_release);
    return 0;
  }
  // The stream is over: keep what the output box shows, then the close box.
  afx_msg LRESULT OnFinish(WPARAM, LPARAM) {
    m_finalOutput = Text(m_hWnd, IDC_OUTPUT);
    SendMessage(WM_CLOSE);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  std::atomic<std::size_t> m_linesShown = 0;
  std::atomic<bool> m_held = false;
  std::string m_finalOutput;
};

BEGIN_MESSAGE_MAP(MeasuredVarnelDlg, CVarnelDlg)
  ON_MESSAGE(UM_PORT_FRAME, &MeasuredVarnelDlg::OnFrameMeasured)
  ON_MESSAGE(UM_BENCH_HOLD, &MeasuredVarnelDlg::OnHold)
  ON_MESSAGE(UM_BENCH_FINISH, &MeasuredVarnelDlg::OnFinish)
END_MESSAGE_MAP()

// What the output box shows, read back line by line against the frames sent.
struct Delivery {
  std::uint32_t sent = 0;
  std::uint32_t beforeOpen = 0;  // frames before the first one shown: the opening discards them
  std::size_t intact = 0;        // lines of exactly one frame
  std::size_t merged = 0;        // lines holding two frames or more
  std::size_t bytesInFront = 0;  // lines of 00 pairs and then one frame
  std::size_t damaged = 0;       // any other line
  std::size_t twice = 0;         // lines of a frame already shown
  std::size_t lost = 0;          // frames after the first one shown that are on no line
  std::uint32_t Received() const { return sent - beforeOpen; }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<Bytes> HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The sequence number of the stream frame that `bytes` is exactly, if any.
std::optional<std::uint32_t> SentFrame(std::span<const std::uint8_t> bytes, std::uint32_t sent) {
  const auto sequence = varnel::civsim::StreamFrameSequence(bytes);
  if (!sequence || *sequence >= sent) return std::nullopt;
  Bytes expected;
  varnel::civsim::AppendStreamFrame(SIMULATOR_ADDRESS, *sequence, bytes.size(), expected);
  if (!std::equal(expected.begin(), expected.end(), bytes.begin(), bytes.end())) return std::nullopt;
  return sequence;
}

// One line taken apart: the stream frames on it, and what else is there.
struct LineContents {
  std::vector<std::uint32_t> frames;
  bool zerosInFront = false;  // only 00 pairs before the first frame
  bool otherBytes = false;    // bytes that belong to no frame, anywhere else
};

LineContents TakeApart(std::string_view hex, std::size_t frameLength, std::uint32_t sent) {
  LineContents line;
  const auto bytes = HexBytes(hex);
  if (!bytes) {
    line.otherBytes = true;
    return line;
  }
  std::size_t strayFrom = 0;
  const auto stray = [&](std::size_t end) {
    if (end == strayFrom) return;
    const bool zeros = std::all_of(bytes->begin() + static_cast<std::ptrdiff_t>(strayFrom),
                                   bytes->begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t b) { return b == 0; });
    (zeros && line.frames.empty() ? line.zerosInFront : line.otherBytes) = true;
  };
  for (std::size_t at = 0; at + frameLength <= bytes->size();) {
    const auto sequence = SentFrame(std::span(*bytes).subspan(at, frameLength), sent);
    if (!sequence) {
      ++at;
      continue;
    }
    stray(at);
    line.frames.push_back(*sequence);
    at += frameLength;
    strayFrom = at;
  }
  stray(bytes->size());
  return line;
}

Delivery ReadBack(const std::string& output, std::size_t frameLength, std::uint32_t sent) {
  Delivery delivery;
  delivery.sent = sent;
  std::vector<bool> seen(sent);
  bool frameShown = false;
  const auto readLine = [&](std::string_view hex) {
    const LineContents line = TakeApart(hex, frameLength, sent);
    // The rest of a frame that the opening cut, before any whole one.
    if (line.frames.empty() && !frameShown) return;
    frameShown = true;
    if (line.frames.size() >= 2) {
      ++delivery.merged;
    } else if (line.frames.size() == 1 && !line.otherBytes) {
      if (line.zerosInFront) ++delivery.bytesInFront;
      else if (seen[line.frames[0]]) ++delivery.twice;
      else ++delivery.intact;
    } else {
      ++delivery.damaged;
    }
    for (const std::uint32_t sequence : line.frames) seen[sequence] = true;
  };
  std::size_t start = 0;
  for (std::size_t end = output.find("\r\n"); end != std::string::npos; start = end + 2, end = output.find("\r\n", start)) {
    readLine(std::string_view(output).substr(start, end - start));
  }
  if (start != output.size()) readLine(std::string_view(output).substr(start));  // no line end yet
  const auto first = std::find(seen.begin(), seen.end(), true);
  delivery.beforeOpen = static_cast<std::uint32_t>(first - seen.begin());
  delivery.lost = static_cast<std::size_t>(std::count(first, seen.end(), false));
  return delivery;
}

struct StreamRun {
  StreamConfig config;
  Delivery delivery;
  Clock::time_point connectAt;
  Usage before;  // at "Connetti"
  std::vector<Sample> samples;
  std::size_t textBytes = 0;  // what the output box held at the end

  const Sample& Last() const { return LastArrival(samples); }
  // "Connetti" to the last line shown.
  double Seconds() const { return ::Seconds(Last().at - connectAt); }
  Usage Used() const { return Last().usage - before; }
  // What reached the port: the stream less the frames discarded at the opening.
  double ReceivedMegabytes() const {
    return static_cast<double>(delivery.Received()) * static_cast<double>(config.frameLength) / 1e6;
  }
};

std::vector<std::string> StreamArguments(const StreamConfig& config, std::optional<std::uint32_t> frames) {
  std::vector<std::string> args = {"--stream", std::to_string(config.frameLength)};
  if (frames) args.back() += ":" + std::to_string(*frames);
  if (config.bytesPerSecond > 0) args.insert(args.end(), {"--rate", std::to_string(config.bytesPerSecond)});
  return args;
}

std::optional<StreamRun> StreamIntoVarnel(CVarnelApp& app, const StreamConfig& config, std::uint32_t frames) {
  SimulatorProcess simulator(StreamArguments(config, frames));
  if (!simulator.ready()) return std::nullopt;

  ResetFrameAssemblyState();
  MeasuredVarnelDlg dialog;
  StreamRun run;
  run.config = config;
  std::thread watcher;
  ui::SetModalDialogHandler([&](HWND window) {
    ui::ProcessPendingEvents();
    run.before = UsageOfProcess();  // no watcher yet
    run.connectAt = Clock::now();
    Connect(window, simulator.portName());
    if (!dialog.Connected()) {
      ::EndDialog(window, IDCANCEL);
      return;
    }
    // The window's own loop serves the stream; the watcher only looks, and
    // holds the window thread up halfway through the paced stream if asked.
    std::optional<Clock::time_point> holdAt;
    if (config.hold > 0ms) {
      holdAt = run.connectAt + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(PacedSeconds(config, frames) / 2));
    }
    watcher = std::thread([&, window, holdAt]() mutable {
      const auto look = [&] {
        if (holdAt && Clock::now() >= *holdAt) {
          holdAt.reset();
          dialog.ExpectHold();
          ::PostMessageA(window, UM_BENCH_HOLD, static_cast<WPARAM>(config.hold.count()), 0);
        }
        return Look{dialog.LinesShown(), dialog.Held()};
      };
      run.samples = WatchUntilIdle(look, UsageOfOtherThreads);
      ::PostMessageA(window, UM_BENCH_FINISH, 0, 0);
    });
  });
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  app.m_pMainWnd = nullptr;
  ui::SetModalDialogHandler(nullptr);
  if (!watcher.joinable()) return std::nullopt;
  watcher.join();
  if (dialog.LinesShown() == 0) return std::nullopt;

  run.delivery = ReadBack(dialog.FinalOutput(), config.frameLength, frames);
  run.textBytes = dialog.FinalOutput().size();
  return run;
}

void PrintDeliveryHeader() {
  std::printf("  %5s %9s %5s %7s %7s %7s %5s %6s %8s %7s %5s %8s %6s %7s %8s\n", "frame", "B/s", "held", "sent", "at open",
              "intact", "lost", "merged", "in front", "damaged", "twice", "CPU s/MB", "% core", "cs/s", "cs/frame");
}

void PrintDeliveryRow(const StreamRun& run) {
  const Delivery& d = run.delivery;
  const Usage used = run.Used();
  char rate[24] = "unpaced", hold[16] = "-";
  if (run.config.bytesPerSecond > 0) std::snprintf(rate, sizeof rate, "%llu", static_cast<unsigned long long>(run.config.bytesPerSecond));
  if (run.config.hold > 0ms) std::snprintf(hold, sizeof hold, "%.2fs", static_cast<double>(run.config.hold.count()) / 1000);
  std::printf("  %5zu %9s %5s %7u %7u %7zu %5zu %6zu %8zu %7zu %5zu %8.3f %6.2f %7.0f %8.2f\n", run.config.frameLength, rate,
              hold, d.sent, d.beforeOpen, d.intact, d.lost, d.merged, d.bytesInFront, d.damaged, d.twice,
              used.cpuSeconds / run.ReceivedMegabytes(), 100 * used.cpuSeconds / run.Seconds(),
              static_cast<double>(used.contextSwitches) / run.Seconds(),
              static_cast<double>(used.contextSwitches) / d.Received());
}

// The processor time in each AFTER_LAST_STEP after the last frame shown.
void PrintCpuAfterLastFrame(const StreamRun& run) {
  const Sample& last = run.Last();
  const Sample& second = SampleAt(run.samples, last.at + AFTER_LAST_STEP * AFTER_LAST_STEPS);
  const double total = (second.usage - last.usage).cpuSeconds;
  std::printf("  CPU in the %.2f s after the last frame shown: %.3f s (%.1f %% of a core); per %lld ms:", Seconds(second.at - last.at),
              total, 100 * total / Seconds(second.at - last.at), static_cast<long long>(AFTER_LAST_STEP.count()));
  const Sample* from = &last;
  for (int step = 1; step <= AFTER_LAST_STEPS; ++step) {
    const Sample& to = SampleAt(run.samples, last.at + AFTER_LAST_STEP * step);
    std::printf(" %.1f%%", 100 * (to.usage - from->usage).cpuSeconds / std::max(Seconds(to.at - from->at), 1e-9));
    from = &to;
  }
  std::printf(" of a core\n");
}

void PrintBurst(const StreamRun& run, double megabytesBefore) {
  const double lineFrameRate = static_cast<double>(LINE_115200_BAUD) / static_cast<double>(run.config.frameLength);
  const double best = BestOneSecondRate(run.samples);
  std::printf("  all shown %.2f s after Connetti; best display rate over 1 s: %.0f frames/s (%.1f x the %.0f frames/s of a 115200-baud line)\n",
              run.Seconds(), best, best / lineFrameRate, lineFrameRate);
  PrintCpuAfterLastFrame(run);
  std::printf("  peak RSS %.1f MB (%.1f MB before the burst; the output box holds %.2f MB of text)\n",
              SelfStatusMegabytes("VmHWM:"), megabytesBefore, static_cast<double>(run.textBytes) / 1e6);
}

// --- other programs on the same stream -----------------------------------------------------

struct PeerTools {
  std::string cutecom, xvfb, xdotool, setpriv;
};

std::optional<PeerTools> FindPeerTools() {
  const auto cutecom = FindOnPath("cutecom"), xvfb = FindOnPath("Xvfb"), xdotool = FindOnPath("xdotool"),
             setpriv = FindOnPath("setpriv");
  if (!cutecom || !xvfb || !xdotool || !setpriv) return std::nullopt;
  return PeerTools{*cutecom, *xvfb, *xdotool, *setpriv};
}

// Children of the comparison end with the bench, however it ends: setpriv
// gives them a parent-death signal before starting the program.
std::unique_ptr<ChildProcess> StartTiedToBench(const PeerTools& tools, const std::string& program,
                                               std::vector<std::string> args) {
  args.insert(args.begin(), {"--pdeathsig", "TERM", "--", program});
  return std::make_unique<ChildProcess>(tools.setpriv, args);
}

// The programs' notes on standard error are not the bench's figures: their
// children are started with it pointing at /dev/null.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    if (fs::read_symlink(fd.path(), ignored) == path) return true;
  }
  return false;
}

// The port lock files that CuteCom's serial library holds open while the
// port is, named LCK..<device>.
std::vector<fs::path> LockFilesOf(pid_t pid) {
  std::vector<fs::path> locks;
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const fs::path target = fs::read_symlink(fd.path(), ignored);
    if (target.filename().string().starts_with("LCK..")) locks.push_back(target);
  }
  return locks;
}

// A lock file starts with its holder's process id.
void RemoveIfHeldBy(const fs::path& lock, pid_t pid) {
  std::ifstream file(lock);
  std::string holder;
  file >> holder;
  file.close();
  std::error_code ignored;
  if (holder == std::to_string(pid)) fs::remove(lock, ignored);
}

// Bytes that arrived on the line and that no reader has taken yet.
int UnreadBytes(const std::string& ptyPath) {
  const int fd = open(ptyPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  int unread = -1;
  if (fd >= 0) {
    ioctl(fd, FIONREAD, &unread);
    close(fd);
  }
  return unread;
}

// CuteCom keeps its sessions in $XDG_CONFIG_HOME/CuteCom/CuteCom5.conf. It
// opens a pseudo-terminal without an error box only with hardware flow
// control; it keeps neither "open at start" nor hex output there.
void WriteCuteComSession(const fs::path& configHome, const std::string& device, std::uint64_t baud) {
  fs::create_directories(configHome / "CuteCom");
  std::ofstream(configHome / "CuteCom" / "CuteCom5.conf")
      << "[sessions]\n"
      << "1\\name=Default\n"
      << "1\\Device=" << device << "\n"
      << "1\\BaudRate=" << baud << "\n"
      << "1\\DataBits=8\n1\\Parity=0\n1\\StopBits=1\n"
      << "1\\FlowControl=1\n"  // hardware
      << "1\\OpenMode=3\n"     // read and write
      << "size=1\n";
}

struct PeerRun {
  Usage used;
  Usage xServer;
  double seconds = 0;
  int unreadAtEnd = 0;
};

// CuteCom on the stream for `seconds` after it opened the port. Under an X
// server of its own (Xvfb picks a free display), in a private configuration;
// xdotool ticks "Hex output" and presses "Open" through their shortcuts, the
// only way to do either from outside.
std::optional<PeerRun> StreamIntoCuteCom(const PeerTools& tools, const StreamConfig& config, double seconds) {
  SimulatorProcess simulator(StreamArguments(config, std::nullopt));
  if (!simulator.ready()) {
    std::printf("cutecom: the simulator did not start\n");
    return std::nullopt;
  }
  varnel::test::ScopedTempDir home;
  WriteCuteComSession(home.path(), simulator.ptyPath(), config.bytesPerSecond * 10);

  std::unique_ptr<ChildProcess> xServer, cutecom;
  std::optional<varnel::test::ScopedEnv> display;
  {
    QuietStderr quiet;
    xServer = StartTiedToBench(tools, tools.xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    const auto displayNumber = xServer->ReadLine();
    if (!displayNumber) {
      std::printf("cutecom: Xvfb did not start\n");
      return std::nullopt;
    }
    display.emplace("DISPLAY", ":" + *displayNumber);
    const varnel::test::ScopedEnv configHome("XDG_CONFIG_HOME", home.path().string());
    const varnel::test::ScopedEnv homeDir("HOME", home.path().string());
    const varnel::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    cutecom = StartTiedToBench(tools, tools.cutecom, {});
  }
  ChildProcess search(tools.xdotool, {"search", "--sync", "--onlyvisible", "--pid", std::to_string(cutecom->pid()), "--name", "^CuteCom"});
  const auto window = search.ReadLine();
  if (!window) {
    std::printf("cutecom: its window did not appear\n");
    return std::nullopt;
  }
  ChildProcess keys(tools.xdotool, {"windowfocus", "--sync", *window, "key", "alt+x", "alt+o"});
  keys.WaitForExit();
  if (!varnel::test::WaitUntil([&] { return HasOpen(cutecom->pid(), simulator.ptyPath()); }, 10s)) {
    std::printf("cutecom: did not open the simulator's port\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(PEER_SETTLE);

  const Usage before = UsageOf(cutecom->pid()), xBefore = UsageOf(xServer->pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  PeerRun run;
  run.used = UsageOf(cutecom->pid()) - before;
  run.xServer = UsageOf(xServer->pid()) - xBefore;
  run.seconds = Seconds(Clock::now() - start);
  run.unreadAtEnd = UnreadBytes(simulator.ptyPath());
  // Ended by a signal, it leaves its lock file behind.
  const auto locks = LockFilesOf(cutecom->pid());
  const pid_t pid = cutecom->pid();
  cutecom.reset();
  for (const auto& lock : locks) RemoveIfHeldBy(lock, pid);
  return run;
}

void CompareWithCuteCom(const StreamRun& varnel, double seconds) {
  const auto tools = FindPeerTools();
  if (!tools) {
    std::printf("cutecom: not available (needs cutecom, Xvfb, xdotool and setpriv: apt-get install cutecom xvfb xdotool)\n");
    return;
  }
  const StreamConfig& config = varnel.config;
  const auto peer = StreamIntoCuteCom(*tools, config, seconds);
  if (!peer) return;
  const double megabytes = static_cast<double>(config.bytesPerSecond) * peer->seconds / 1e6;
  const double frames = megabytes * 1e6 / static_cast<double>(config.frameLength);
  const double cuteCpuPerMb = peer->used.cpuSeconds / megabytes;
  const double cuteCore = 100 * peer->used.cpuSeconds / peer->seconds;
  const double cuteCsPerSecond = static_cast<double>(peer->used.contextSwitches) / peer->seconds;
  const double cuteCsPerFrame = static_cast<double>(peer->used.contextSwitches) / frames;
  std::printf("CuteCom, hex output, under its own Xvfb, %zu-byte frames at %llu B/s for %.1f s (%d bytes left unread at the end):\n",
              config.frameLength, static_cast<unsigned long long>(config.bytesPerSecond), peer->seconds, peer->unreadAtEnd);
  std::printf("  %.3f CPU s/MB, %.2f %% of a core, %.0f cs/s, %.2f cs/frame; its X server another %.3f CPU s/MB, %.0f cs/s\n",
              cuteCpuPerMb, cuteCore, cuteCsPerSecond, cuteCsPerFrame, peer->xServer.cpuSeconds / megabytes,
              static_cast<double>(peer->xServer.contextSwitches) / peer->seconds);

  const Usage used = varnel.Used();
  const double varnelCpuPerMb = used.cpuSeconds / varnel.ReceivedMegabytes();
  const double varnelCore = 100 * used.cpuSeconds / varnel.Seconds();
  const double varnelCsPerSecond = static_cast<double>(used.contextSwitches) / varnel.Seconds();
  const double varnelCsPerFrame = static_cast<double>(used.contextSwitches) / varnel.delivery.Received();
  std::printf("  Varnel / CuteCom: CPU s/MB %.3f / %.3f = %.2f (goal <= 0.33); %% of a core %.2f / %.2f = %.2f;"
              " cs/s %.0f / %.0f = %.2f; cs/frame %.2f / %.2f = %.2f (goal <= 2.5 for Varnel)\n",
              varnelCpuPerMb, cuteCpuPerMb, varnelCpuPerMb / cuteCpuPerMb, varnelCore, cuteCore, varnelCore / cuteCore,
              varnelCsPerSecond, cuteCsPerSecond, varnelCsPerSecond / cuteCsPerSecond, varnelCsPerFrame, cuteCsPerFrame,
              varnelCsPerFrame / cuteCsPerFrame);
}

struct TioRun {
  double megabytes = 0;
  double cpuSeconds = 0;
  double seconds = 0;
};

// tio on a pseudo-terminal of its own, its screen drained here. It shows each
// byte as two hex digits and a space, after its banner ending in "Connected".
std::optional<TioRun> StreamIntoTio(const std::string& tio, const StreamConfig& config) {
  std::vector<std::string> args = StreamArguments(config, FramesIn(TIO_BYTES, config.frameLength));
  args.insert(args.begin(), "--no-register");
  SimulatorProcess simulator(args);
  if (!simulator.ready()) return std::nullopt;
  int screen = -1;
  const pid_t pid = forkpty(&screen, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>(tio.c_str()), const_cast<char*>("-x"),
                          const_cast<char*>(simulator.ptyPath().c_str()), nullptr};
    execv(tio.c_str(), argv);
    _exit(127);
  }

  std::atomic<std::size_t> shownCharacters = 0;
  std::atomic<bool> draining = true;
  Clock::time_point firstAt;
  std::thread drain([&] {
    std::string banner;
    bool connected = false;
    char buffer[65536];
    while (draining) {
      pollfd readable{screen, POLLIN, 0};
      if (poll(&readable, 1, 20) <= 0) continue;
      const ssize_t got = read(screen, buffer, sizeof buffer);
      if (got <= 0) break;
      std::string_view chunk(buffer, static_cast<std::size_t>(got));
      if (!connected) {
        banner.append(chunk);
        const auto mark = banner.find("Connected");
        const auto lineEnd = mark == std::string::npos ? mark : banner.find('\n', mark);
        if (lineEnd == std::string::npos) continue;
        connected = true;
        chunk = std::string_view(banner).substr(lineEnd + 1);
        if (chunk.empty()) continue;
      }
      if (shownCharacters == 0) firstAt = Clock::now();
      shownCharacters += chunk.size();
    }
  });
  const auto samples = WatchUntilIdle([&] { return Look{shownCharacters.load(), false}; }, [pid] { return UsageOf(pid); });

  kill(pid, SIGTERM);
  const bool ended = varnel::test::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  draining = false;
  drain.join();
  close(screen);
  if (shownCharacters == 0) return std::nullopt;
  const Sample& last = LastArrival(samples);
  return TioRun{static_cast<double>(shownCharacters / 3) / 1e6, last.usage.cpuSeconds, Seconds(last.at - firstAt)};
}

void CompareWithTio(const std::optional<StreamRun>& burst) {
  const auto tio = FindOnPath("tio");
  if (!tio) {
    std::printf("tio: not available (apt-get install tio)\n");
    return;
  }
  const auto run = StreamIntoTio(*tio, BURST);
  if (!run) {
    std::printf("tio: showed nothing of the stream\n");
    return;
  }
  const double tioPerMegabyte = run->cpuSeconds / run->megabytes;
  std::printf("tio -x, %zu-byte frames unpaced on its own terminal: %.3f MB shown, %.3f MB/s, %.3f CPU s/MB\n",
              BURST.frameLength, run->megabytes, run->megabytes / run->seconds, tioPerMegabyte);
  if (burst) {
    const double varnelPerMegabyte = burst->Used().cpuSeconds / burst->ReceivedMegabytes();
    std::printf("  Varnel's burst / tio, CPU per MB: %.3f / %.3f = %.2f\n", varnelPerMegabyte, tioPerMegabyte,
                varnelPerMegabyte / tioPerMegabyte);
  }
}

struct Options {
  double seconds = 30;  // each paced stream, and CuteCom
  int startUpRuns = 9;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--seconds") options.seconds = std::atof(argv[i + 1]);
    else if (name == "--start-up-runs") options.startUpRuns = std::atoi(argv[i + 1]);
    else return std::nullopt;
  }
  if (argc % 2 == 0 || options.seconds <= 0 || options.startUpRuns < 0) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == START_UP_CHILD) return StartUpOnce(std::stoll(argv[2]));
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "Usage: varnel_app_bench [--seconds PER_PACED_STREAM (30)] [--start-up-runs N (9)]\n");
    return 2;
  }

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_LOGGING_RULES", "default.warning=false", 0);  // the offscreen platform's notes on every window
  setenv("VARNEL_BUILD_DIR", VARNEL_DEFAULT_BUILD_DIR, 0);
  // The port map and the profile in a private folder; children inherit it.
  varnel::test::ScopedConfigHome home;
  const varnel::test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", home.dir.path().string());

  if (options->startUpRuns > 0) MeasureStartUp(options->startUpRuns);

  ui::SetMessageBoxHandler(RecordMessageBox);
  CVarnelApp app;
  app.SetRegistryKey("Ostrel");
  std::printf("paced streams, %.0f s each: simulator -> worker -> window thread -> output box\n", options->seconds);
  PrintDeliveryHeader();
  std::optional<StreamRun> lineRate;
  for (const StreamConfig& config : PACED_STREAMS) {
    auto run = StreamIntoVarnel(app, config, FramesFor(config, options->seconds));
    if (!run) {
      std::printf("  %zu-byte frames at %llu B/s: the run failed\n", config.frameLength,
                  static_cast<unsigned long long>(config.bytesPerSecond));
      continue;
    }
    PrintDeliveryRow(*run);
    if (&config == &PACED_STREAMS[0]) lineRate = std::move(run);
  }

  std::printf("unpaced burst, %.1f MB of %zu-byte frames as fast as the line takes them:\n", BURST_BYTES / 1e6,
              BURST.frameLength);
  const double megabytesBefore = SelfStatusMegabytes("VmRSS:");
  ResetPeakMemory();
  const auto burst = StreamIntoVarnel(app, BURST, FramesFor(BURST, 0));
  if (burst) {
    PrintDeliveryHeader();
    PrintDeliveryRow(*burst);
    PrintBurst(*burst, megabytesBefore);
  } else {
    std::printf("  the run failed\n");
  }

  if (lineRate) CompareWithCuteCom(*lineRate, options->seconds);
  CompareWithTio(burst);
  return 0;
}
