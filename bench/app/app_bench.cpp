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
//   monitor:  the first paced stream again with the monitor window open,
//             both views read back (the output box and the monitor's
//             entries), and the resident memory of a monitor holding its
//             full 100,000 entries.
//   burst:    2 MB of 11-byte frames as fast as the line takes them: the same
//             read-back, the best display rate over one second, the processor
//             time in the second after the last frame shown, peak memory.
//   CuteCom:  Debian's cutecom with hex output, under an X server of its own,
//             on the first paced stream for as long: its processor time and
//             context switches next to Varnel's, with the monitor closed and
//             open.
//   tio:      Debian's tio -x on a terminal of its own, showing an unpaced
//             stream: its processor seconds per MB next to the burst's.
//
// Usage: varnel_app_bench [--seconds PER_PACED_STREAM] [--start-up-runs N]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/main_dialog.h"
#include "app/monitor_dialog.h"
#include "app/port_lists.h"
#include "app/program_parts.h"
#include "frame/frame_ring.h"
#include "output_read_back.h"
#include "peer_programs.h"
#include "process_usage.h"
#include "serial/serial_port.h"
#include "serial/traffic_tap.h"
#include "simulator_process.h"
#include "stream_config.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace {

namespace ui = varnel::posix::ui;
using namespace std::chrono_literals;
using namespace varnel::bench;
using varnel::test::ChildProcess;
using varnel::test::SimulatorProcess;

constexpr std::uint8_t SIMULATOR_ADDRESS = 0x94;
// Bytes per second of a line: 10 bits a byte.
constexpr std::uint64_t LINE_115200_BAUD = 11520;
constexpr std::uint64_t LINE_38400_BAUD = 3840;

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

// The CPU after the last frame shown, in these steps, up to one second.
constexpr auto AFTER_LAST_STEP = 250ms;
constexpr int AFTER_LAST_STEPS = 4;
constexpr UINT UM_BENCH_FINISH = WM_USER + 100;
constexpr UINT UM_BENCH_HOLD = WM_USER + 101;
constexpr char START_UP_CHILD[] = "--start-up-once";

std::uint32_t FramesFor(const StreamConfig& config, double seconds) {
  if (config.bytesPerSecond == 0) return FramesIn(BURST_BYTES, config.frameLength);
  return FramesIn(static_cast<std::size_t>(static_cast<double>(config.bytesPerSecond) * seconds),
                  config.frameLength);
}

// How long a paced stream of `frames` frames lasts.
double PacedSeconds(const StreamConfig& config, std::uint32_t frames) {
  return static_cast<double>(frames) * static_cast<double>(config.frameLength) /
         static_cast<double>(config.bytesPerSecond);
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
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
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
  std::printf(
      "  from process start: median %.1f ms (%.1f to %.1f); from InitInstance: median %.1f ms; target < 300 "
      "ms\n",
      Median(fromProcessStart), *low, *high, Median(fromInitInstance));
}

// --- the stream into the main window -------------------------------------------------

// The main window, counting the lines of its output box after each frame
// notification, held up on request, and read and closed from the window
// thread when the stream is over.
// Each monitor entry's bytes column ("FE FE E0 ...") as "FEFEE0...\r\n".
std::string MonitorBytes(HWND monitor) {
  HWND log = ::GetDlgItem(monitor, IDC_MONITOR_LOG);
  const auto count = ::SendMessageA(log, LB_GETCOUNT, 0, 0);
  std::string lines;
  std::string line;
  for (LRESULT i = 0; i < count; ++i) {
    line.resize(static_cast<std::size_t>(::SendMessageA(log, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) + 1);
    line.resize(static_cast<std::size_t>(
        ::SendMessageA(log, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line.data()))));
    std::istringstream columns(line);
    std::string bytes;
    for (int column = 0; column <= 5; ++column) std::getline(columns, bytes, '\t');  // the sixth: bytes
    std::erase(bytes, ' ');
    lines += bytes + "\r\n";
  }
  return lines;
}

class MeasuredVarnelDlg : private ProgramParts, public CVarnelDlg {
 public:
  MeasuredVarnelDlg() : CVarnelDlg(session, finder) {}
  bool Connected() const { return session.State() == PortState::kOpen; }
  CPortSession& Session() { return session; }
  std::size_t LinesShown() const { return m_linesShown.load(std::memory_order_acquire); }
  bool Held() const { return m_held.load(std::memory_order_acquire); }
  // Called before posting UM_BENCH_HOLD, so that a watcher never sees a gap.
  void ExpectHold() { m_held.store(true, std::memory_order_release); }
  // Valid once the dialog has ended.
  const std::string& FinalOutput() const { return m_finalOutput; }
  // The monitor's entries as the output box would show their bytes: one line
  // of hex each. Empty when the monitor was not open.
  const std::string& FinalMonitor() const { return m_finalMonitor; }
  CMonitorDlg& Monitor() { return m_monitor; }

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
    if (m_monitor.IsOpen()) m_finalMonitor = MonitorBytes(m_monitor.GetSafeHwnd());
    SendMessage(WM_CLOSE);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  std::atomic<std::size_t> m_linesShown = 0;
  std::atomic<bool> m_held = false;
  std::string m_finalOutput;
  std::string m_finalMonitor;
};

BEGIN_MESSAGE_MAP(MeasuredVarnelDlg, CVarnelDlg)
ON_MESSAGE(UM_PORT_FRAME, &MeasuredVarnelDlg::OnFrameMeasured)
ON_MESSAGE(UM_BENCH_HOLD, &MeasuredVarnelDlg::OnHold)
ON_MESSAGE(UM_BENCH_FINISH, &MeasuredVarnelDlg::OnFinish)
END_MESSAGE_MAP()

struct StreamRun {
  StreamConfig config;
  Delivery delivery;
  Clock::time_point connectAt;
  Usage before;  // at "Connetti"
  std::vector<Sample> samples;
  std::optional<Delivery> monitor;  // the monitor's view, when it was open
  std::size_t textBytes = 0;        // what the output box held at the end
  // The process's peak resident memory once every frame was shown, before the
  // output box is read back (the read-back makes copies of the whole text).
  double peakMegabytes = 0;

  const Sample& Last() const { return LastArrival(samples); }
  // "Connetti" to the last line shown.
  double Seconds() const { return varnel::bench::Seconds(Last().at - connectAt); }
  // Over the frames that reached the port: the opening discards some.
  Rates Measured() const {
    return RatesOf(Last().usage - before, Seconds(), delivery.Received(), config.frameLength);
  }
};

std::optional<StreamRun> StreamIntoVarnel(CVarnelApp& app, const StreamConfig& config, std::uint32_t frames,
                                          bool monitorOpen = false) {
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
    if (monitorOpen) ::SendMessageA(::GetDlgItem(window, IDC_MONITOR), BM_CLICK, 0, 0);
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
      run.peakMegabytes = SelfStatusMegabytes("VmHWM:");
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

  run.delivery = ReadBack(dialog.FinalOutput(), SIMULATOR_ADDRESS, config.frameLength, frames);
  run.textBytes = dialog.FinalOutput().size();
  if (monitorOpen)
    run.monitor = ReadBack(dialog.FinalMonitor(), SIMULATOR_ADDRESS, config.frameLength, frames);
  return run;
}

void PrintDeliveryHeader() {
  std::printf("  %5s %9s %5s %7s %7s %7s %5s %6s %8s %7s %5s %8s %6s %7s %8s\n", "frame", "B/s", "held",
              "sent", "at open", "intact", "lost", "merged", "in front", "damaged", "twice", "CPU s/MB",
              "% core", "cs/s", "cs/frame");
}

void PrintDeliveryRow(const StreamRun& run) {
  const Delivery& d = run.delivery;
  const Rates rates = run.Measured();
  char rate[24] = "unpaced", hold[16] = "-";
  if (run.config.bytesPerSecond > 0)
    std::snprintf(rate, sizeof rate, "%llu", static_cast<unsigned long long>(run.config.bytesPerSecond));
  if (run.config.hold > 0ms)
    std::snprintf(hold, sizeof hold, "%.2fs", static_cast<double>(run.config.hold.count()) / 1000);
  std::printf("  %5zu %9s %5s %7u %7u %7zu %5zu %6zu %8zu %7zu %5zu %8.3f %6.2f %7.0f %8.2f\n",
              run.config.frameLength, rate, hold, d.sent, d.beforeOpen, d.intact, d.lost, d.merged,
              d.bytesInFront, d.damaged, d.twice, rates.cpuSecondsPerMegabyte, rates.percentOfACore,
              rates.switchesPerSecond, rates.switchesPerFrame);
}

// The monitor's view of the same stream: its entries read back like the output box's lines.
void PrintMonitorRow(const StreamRun& run) {
  const Delivery& d = *run.monitor;
  std::printf("  %5s %9s %5s %7u %7u %7zu %5zu %6zu %8zu %7zu %5zu   (the monitor's entries)\n", "", "", "",
              d.sent, d.beforeOpen, d.intact, d.lost, d.merged, d.bytesInFront, d.damaged, d.twice);
}

// The resident memory that a monitor holding its full log of entries adds.
void MeasureMonitorMemory(CVarnelApp& app) {
  MeasuredVarnelDlg dialog;
  CTrafficTap tap;  // fed here as the worker feeds it
  tap.RecordInto(&dialog.Session().Traffic().Record());
  double before = 0, after = 0;
  int shown = 0;
  ui::SetModalDialogHandler([&](HWND window) {
    ui::ProcessPendingEvents();
    before = SelfStatusMegabytes("VmRSS:");
    ::SendMessageA(::GetDlgItem(window, IDC_MONITOR), BM_CLICK, 0, 0);
    const BYTE frame[] = {0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};
    for (int n = 0; n < CMonitorDlg::MAX_ENTRIES; ++n)
      for (BYTE byte : frame) tap.Received(byte);
    tap.EndRun();
    HWND log = ::GetDlgItem(dialog.Monitor().GetSafeHwnd(), IDC_MONITOR_LOG);
    varnel::test::WaitUntil(
        [&] {
          ui::ProcessPendingEvents();
          shown = static_cast<int>(::SendMessageA(log, LB_GETCOUNT, 0, 0));
          return shown >= CMonitorDlg::MAX_ENTRIES;
        },
        60s);
    after = SelfStatusMegabytes("VmRSS:");
    ::EndDialog(window, IDCANCEL);
  });
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  app.m_pMainWnd = nullptr;
  ui::SetModalDialogHandler(nullptr);
  std::printf("monitor with %d entries: resident memory %.1f MB (%.1f MB more than before it opened)\n",
              shown, after, after - before);
}

// The processor time in each AFTER_LAST_STEP after the last frame shown.
void PrintCpuAfterLastFrame(const StreamRun& run) {
  const Sample& last = run.Last();
  const Sample& second = SampleAt(run.samples, last.at + AFTER_LAST_STEP * AFTER_LAST_STEPS);
  const double total = (second.usage - last.usage).cpuSeconds;
  std::printf("  CPU in the %.2f s after the last frame shown: %.3f s (%.1f %% of a core); per %lld ms:",
              Seconds(second.at - last.at), total, 100 * total / Seconds(second.at - last.at),
              static_cast<long long>(AFTER_LAST_STEP.count()));
  const Sample* from = &last;
  for (int step = 1; step <= AFTER_LAST_STEPS; ++step) {
    const Sample& to = SampleAt(run.samples, last.at + AFTER_LAST_STEP * step);
    // Taking the watcher's own time out leaves a jitter of microseconds.
    const double cpu = std::max((to.usage - from->usage).cpuSeconds, 0.0);
    std::printf(" %.1f%%", 100 * cpu / std::max(Seconds(to.at - from->at), 1e-9));
    from = &to;
  }
  std::printf(" of a core\n");
}

void PrintBurst(const StreamRun& run, double megabytesBefore) {
  const double lineFrameRate =
      static_cast<double>(LINE_115200_BAUD) / static_cast<double>(run.config.frameLength);
  const double best = BestOneSecondRate(run.samples);
  std::printf(
      "  all shown %.2f s after Connetti; best display rate over 1 s: %.0f frames/s (%.1f x the %.0f "
      "frames/s of a 115200-baud line)\n",
      run.Seconds(), best, best / lineFrameRate, lineFrameRate);
  PrintCpuAfterLastFrame(run);
  const double text = static_cast<double>(run.textBytes) / 1e6;
  std::printf(
      "  peak RSS %.1f MB up to the last frame shown (%.1f MB before the burst; the output box holds %.2f MB "
      "of"
      " text: %.1f x the text above the start)\n",
      run.peakMegabytes, megabytesBefore, text, (run.peakMegabytes - megabytesBefore) / text);
}

void PrintRatio(const char* what, const char* format, double varnel, double other) {
  std::printf("    %-9s ", what);
  std::printf(format, varnel);
  std::printf(" / ");
  std::printf(format, other);
  std::printf(" = %.2f\n", varnel / other);
}

void CompareWithCuteCom(const StreamRun& varnel, const std::optional<StreamRun>& monitorOpen,
                        double seconds) {
  const StreamConfig& config = varnel.config;
  const auto peer = StreamIntoCuteCom(config, seconds);
  if (!peer) return;
  const Rates cutecom = RatesOf(peer->used, peer->seconds, peer->frames, config.frameLength);
  const Rates xServer = RatesOf(peer->xServer, peer->seconds, peer->frames, config.frameLength);
  std::printf(
      "CuteCom, hex output, under its own Xvfb, %zu-byte frames at %llu B/s for %.1f s (%d bytes left unread "
      "at the end):\n",
      config.frameLength, static_cast<unsigned long long>(config.bytesPerSecond), peer->seconds,
      peer->unreadAtEnd);
  std::printf(
      "  %.3f CPU s/MB, %.2f %% of a core, %.0f cs/s, %.2f cs/frame; its X server another %.3f CPU s/MB, "
      "%.0f cs/s\n",
      cutecom.cpuSecondsPerMegabyte, cutecom.percentOfACore, cutecom.switchesPerSecond,
      cutecom.switchesPerFrame, xServer.cpuSecondsPerMegabyte, xServer.switchesPerSecond);
  std::printf(
      "  Varnel / CuteCom (goals for Varnel: CPU s/MB at most 1/3 of CuteCom's, at most 2.5 cs/frame):\n");
  const Rates ours = varnel.Measured();
  PrintRatio("CPU s/MB", "%.3f", ours.cpuSecondsPerMegabyte, cutecom.cpuSecondsPerMegabyte);
  PrintRatio("% core", "%.2f", ours.percentOfACore, cutecom.percentOfACore);
  PrintRatio("cs/s", "%.0f", ours.switchesPerSecond, cutecom.switchesPerSecond);
  PrintRatio("cs/frame", "%.2f", ours.switchesPerFrame, cutecom.switchesPerFrame);
  if (!monitorOpen) return;
  std::printf("  Varnel with the monitor open / CuteCom (goal: CPU s/MB at most 1/2 of CuteCom's):\n");
  const Rates withMonitor = monitorOpen->Measured();
  PrintRatio("CPU s/MB", "%.3f", withMonitor.cpuSecondsPerMegabyte, cutecom.cpuSecondsPerMegabyte);
  PrintRatio("% core", "%.2f", withMonitor.percentOfACore, cutecom.percentOfACore);
  PrintRatio("cs/s", "%.0f", withMonitor.switchesPerSecond, cutecom.switchesPerSecond);
}

void CompareWithTio(const std::optional<StreamRun>& burst) {
  const auto run = StreamIntoTio(BURST, TIO_BYTES);
  if (!run) return;
  const double tioPerMegabyte = run->cpuSeconds / run->megabytes;
  std::printf(
      "tio -x, %zu-byte frames unpaced on its own terminal: %.3f MB shown, %.3f MB/s, %.3f CPU s/MB\n",
      BURST.frameLength, run->megabytes, run->megabytes / run->seconds, tioPerMegabyte);
  if (burst)
    PrintRatio("Varnel's burst / tio, CPU s/MB", "%.3f", burst->Measured().cpuSecondsPerMegabyte,
               tioPerMegabyte);
}

struct Options {
  double seconds = 30;  // each paced stream, and CuteCom
  int startUpRuns = 9;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--seconds")
      options.seconds = std::atof(argv[i + 1]);
    else if (name == "--start-up-runs")
      options.startUpRuns = std::atoi(argv[i + 1]);
    else
      return std::nullopt;
  }
  if (argc % 2 == 0 || options.seconds <= 0 || options.startUpRuns < 0) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == START_UP_CHILD) return StartUpOnce(std::stoll(argv[2]));
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "Usage: varnel_app_bench [--seconds PER_PACED_STREAM (30)] [--start-up-runs N (9)]\n");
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
  std::printf("paced streams, %.0f s each: simulator -> worker -> window thread -> output box\n",
              options->seconds);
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
  std::printf("the first stream again with the monitor open: the output box, then the monitor\n");
  const auto withMonitor =
      StreamIntoVarnel(app, PACED_STREAMS[0], FramesFor(PACED_STREAMS[0], options->seconds), true);
  if (withMonitor) {
    PrintDeliveryRow(*withMonitor);
    PrintMonitorRow(*withMonitor);
  } else {
    std::printf("  the run failed\n");
  }
  MeasureMonitorMemory(app);

  std::printf("unpaced burst, %.1f MB of %zu-byte frames as fast as the line takes them:\n",
              BURST_BYTES / 1e6, BURST.frameLength);
  const double megabytesBefore = SelfStatusMegabytes("VmRSS:");
  // The burst's peak is measured from here: a reset that did not take would
  // show an older, higher peak as the burst's.
  if (const varnel::test::PeakMemoryReset reset = varnel::test::ResetPeakMemory(); !reset.problem.empty())
    std::printf("  (the peak below is not the burst's alone: %s)\n", reset.problem.c_str());
  const auto burst = StreamIntoVarnel(app, BURST, FramesFor(BURST, 0));
  if (burst) {
    PrintDeliveryHeader();
    PrintDeliveryRow(*burst);
    PrintBurst(*burst, megabytesBefore);
  } else {
    std::printf("  the run failed\n");
  }

  if (lineRate) CompareWithCuteCom(*lineRate, withMonitor, options->seconds);
  CompareWithTio(burst);
  return 0;
}
