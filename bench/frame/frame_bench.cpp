// Reply handling throughput: every received byte through AssembleByte, every
// notification taken out of the ring and formatted, as the worker and window
// threads do it (here on one thread, so the lock is never contended).
//   build-*/bench/frame/frame_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "frame/civ_bytes.h"
#include "frame/frame_ring.h"
#include "frame/reply_display.h"

namespace {

// Replies of 6 to 60 bytes from a radio at E0's request: acknowledgements,
// data frames (BCD-like payload, never FE or FD), one in ten an NG, and now and
// then a few bytes of line noise between frames.
std::vector<std::uint8_t> RealisticStream(std::size_t size) {
  std::mt19937 random(20240611);
  auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<std::uint8_t> stream;
  while (stream.size() < size) {
    if (between(0, 9) == 0) {
      for (int i = between(1, 4); i > 0; --i) stream.push_back(static_cast<std::uint8_t>(between(0, 0xFD)));
    }
    stream.insert(stream.end(), {FRAME_PREAMBLE, FRAME_PREAMBLE, CIV_CONTROLLER_ADDRESS, 0x94});
    if (between(0, 9) == 0) {
      stream.insert(stream.end(), {FRAME_NG, FRAME_END});
      continue;
    }
    const int payload = between(1, 55);  // frame length 6 to 60
    for (int i = 0; i < payload; ++i) stream.push_back(static_cast<std::uint8_t>(between(0, 0x99)));
    stream.push_back(FRAME_END);
  }
  return stream;
}

// The densest run of slot restarts that the rules allow: the shortest frame the
// window takes, over and over, so that each preamble byte finds the slot
// cleared and writes 256 zeros (every fourth byte), with a take and a text per
// frame. A restart cannot come more often: after one the slot begins with FE,
// and only a take of at least 4 bytes clears it again.
std::vector<std::uint8_t> RestartingStream(std::size_t size) {
  std::vector<std::uint8_t> stream;
  while (stream.size() < size) stream.insert(stream.end(), {FRAME_PREAMBLE, 0x01, 0x02, FRAME_END});
  return stream;
}

void Run(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
  ResetFrameAssemblyState();
  auto ring = std::make_unique<FrameRing>();
  std::int64_t shown = 0;
  for (auto _ : state) {
    for (std::uint8_t byte : stream) {
      if (auto note = AssembleByte(*ring, byte)) {
        auto reply = TakeReplyFrame(*ring, note->slot, note->length);
        benchmark::DoNotOptimize(reply);
        shown += reply.has_value();
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
  state.counters["shown/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}

void BM_RealisticReplies(benchmark::State& state) { Run(state, RealisticStream(1 << 20)); }
void BM_RestartEveryFourthByte(benchmark::State& state) { Run(state, RestartingStream(1 << 20)); }

// The lock's share: the same realistic stream through assembly alone.
void BM_AssemblyOnly(benchmark::State& state) {
  const auto stream = RealisticStream(1 << 20);
  ResetFrameAssemblyState();
  auto ring = std::make_unique<FrameRing>();
  for (auto _ : state)
    for (std::uint8_t byte : stream) benchmark::DoNotOptimize(AssembleByte(*ring, byte));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}

}  // namespace

BENCHMARK(BM_RealisticReplies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestartEveryFourthByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssemblyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
