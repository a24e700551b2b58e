// Appends 1,000,000 reply lines of 24 hex characters to the output box of
// template 102 the way the main window does (length, EM_SETSEL, EM_SCROLLCARET,
// EM_REPLACESEL; the text, then "\r\n"), letting the window lay out and draw
// every 10,000 lines. Prints the cost per append over the first and the last
// 10% of the lines, and the peak memory against the text's size. Then streams
// 400-character lines (a 200-byte frame in hex) with the window's events served
// after each, as the window thread does between frames, so the box paints the
// way it does under a stream: prints the time and processor time per line; and
// the cost of one paint of the box full of such lines (events served with the
// box invalidated, less events served alone).
//   QT_QPA_PLATFORM=offscreen ui_output_append_bench [lines] [streamed lines]
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "ui/ui_automation.h"

namespace {

void Append(HWND box, const char* text) {
  const int length = GetWindowTextLengthA(box);
  SendMessageA(box, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageA(box, EM_SCROLLCARET, 0, 0);
  SendMessageA(box, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const long streamedLines = argc > 2 ? std::atol(argv[2]) : 20'000;
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, nullptr, 0);
  if (dialog == nullptr) return 1;
  HWND box = GetDlgItem(dialog, 1004);
  varnel::posix::ui::ProcessPendingEvents();
  const double baseline = PeakRssMiB();

  using Clock = std::chrono::steady_clock;
  const long tenth = lines / 10;
  Clock::duration first{}, last{};
  char hex[32];
  for (long line = 0; line < lines; ++line) {
    std::snprintf(hex, sizeof hex, "FEFEE088%016lX", static_cast<unsigned long>(line) * 0x9E3779B97F4A7C15ul);
    const auto start = Clock::now();
    Append(box, hex);
    Append(box, "\r\n");
    if ((line + 1) % 10'000 == 0) varnel::posix::ui::ProcessPendingEvents();
    const auto spent = Clock::now() - start;
    if (line < tenth) first += spent;
    if (line >= lines - tenth) last += spent;
  }
  const double textMiB = GetWindowTextLengthA(box) / (1024.0 * 1024.0);
  const double appends = 2.0 * static_cast<double>(tenth);
  const double firstNs = std::chrono::duration<double, std::nano>(first).count() / appends;
  const double lastNs = std::chrono::duration<double, std::nano>(last).count() / appends;
  const double peak = PeakRssMiB();
  std::printf("lines appended:            %ld (%.1f MiB of text)\n", lines, textMiB);
  std::printf("cost per append, first 10%%: %.0f ns\n", firstNs);
  std::printf("cost per append, last 10%%:  %.0f ns (%.2fx the first; target <= 2x)\n", lastNs,
              lastNs / firstNs);
  std::printf(
      "peak RSS:                  %.1f MiB, baseline %.1f MiB: %.2fx the text above the baseline (target < "
      "3x)\n",
      peak, baseline, (peak - baseline) / textMiB);

  std::string frameHex;
  for (int i = 0; i < 200; ++i) frameHex += "FE";
  const auto streamStart = Clock::now();
  const double streamCpuStart = CpuSeconds();
  for (long line = 0; line < streamedLines; ++line) {
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(line));
    frameHex.replace(0, 8, hex, 8);
    Append(box, frameHex.c_str());
    Append(box, "\r\n");
    varnel::posix::ui::ProcessPendingEvents();
  }
  const double streamUs = std::chrono::duration<double, std::micro>(Clock::now() - streamStart).count() /
                          static_cast<double>(streamedLines);
  const double streamCpuUs = (CpuSeconds() - streamCpuStart) * 1e6 / static_cast<double>(streamedLines);
  std::printf(
      "streamed 400-character lines, events served after each: %ld lines, %.1f us per line, %.1f us CPU per "
      "line\n",
      streamedLines, streamUs, streamCpuUs);

  constexpr int kPaints = 500;
  const auto serveEvents = [&](bool invalidate) {
    const auto start = Clock::now();
    for (int i = 0; i < kPaints; ++i) {
      if (invalidate) InvalidateRect(box, nullptr, FALSE);
      varnel::posix::ui::ProcessPendingEvents();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPaints;
  };
  const double idleUs = serveEvents(false);
  const double paintedUs = serveEvents(true);
  std::printf(
      "one paint of the box full of 400-character lines: %.0f us (events served with it %.0f us, without "
      "%.0f us)\n",
      paintedUs - idleUs, paintedUs, idleUs);
  DestroyWindow(dialog);
  return 0;
}
