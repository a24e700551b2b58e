// Helpers shared by the tests: a temporary folder that is removed afterwards,
// an environment variable set for the length of a scope, waiting on a
// condition with a generous upper bound instead of a fixed sleep, the
// process's peak memory, and its processor time and its threads'.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace varnel::test {

class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh, private configuration folder ($XDG_CONFIG_HOME) for one test.
struct ScopedConfigHome {
  ScopedTempDir dir;
  ScopedEnv env{"XDG_CONFIG_HOME", dir.path().string()};
};

// Waits until `done` holds, checking whenever `step` returns (or every few
// milliseconds). The bound is generous: it only stops a hung test.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A line "Name:   N kB" of /proc/self/status, in bytes; nothing when absent.
inline std::optional<std::size_t> StatusBytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stoul(line.substr(name.size() + 1)) * 1024;
  }
  return std::nullopt;
}

// The process's peak resident memory in bytes (VmHWM); 0 when the system does
// not tell it.
inline std::size_t PeakMemory() { return StatusBytes("VmHWM").value_or(0); }

// What came of starting the peak afresh from what is resident now. Without it
// the peak stays an older, higher one, and a growth measured from it only
// looks smaller, so a bound on the growth could not fail.
struct PeakMemoryReset {
  std::size_t peak = 0;  // the peak just after the reset, to measure growth from
  bool refused = false;  // the system does not let a process reset its peak
  std::string problem;   // why the peak is not a fresh one; empty when it is
};

[[nodiscard]] inline PeakMemoryReset ResetPeakMemory() {
  // The reset sets the peak to what is resident then. A little slack, and a
  // few tries, for pages another thread lets go of between the reset and the
  // reading; a reset that does not take fails every try.
  constexpr std::size_t kSlack = 256 * 1024;
  PeakMemoryReset reset;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5" << std::flush;
    if (!clearRefs) {
      reset.refused = true;
      reset.problem = std::string("writing 5 to /proc/self/clear_refs failed: ") + std::strerror(errno);
      return reset;
    }
    const std::optional<std::size_t> peak = StatusBytes("VmHWM");
    const std::optional<std::size_t> resident = StatusBytes("VmRSS");
    if (!peak || !resident) {
      reset.refused = true;
      reset.problem = "/proc/self/status tells no VmHWM or VmRSS";
      return reset;
    }
    reset.peak = *peak;
    if (*peak <= *resident + kSlack) {
      reset.problem.clear();
      return reset;
    }
    reset.problem = "the peak stayed at " + std::to_string(*peak) + " bytes after the reset, above the " +
                    std::to_string(*resident) + " resident";
  }
  return reset;
}

// The processor time all the process's threads have used, in seconds.
inline double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// How far the peak resident memory has grown past `before` (a peak just
// reset, PeakMemoryReset::peak).
inline std::size_t PeakGrowthSince(std::size_t before) {
  const std::size_t after = PeakMemory();
  return after > before ? after - before : 0;
}

// The IDs of this process's threads now: the threads a call starts are those
// listed after it and not before.
inline std::set<int> ThreadIds() {
  std::set<int> ids;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    ids.insert(std::stoi(entry.path().filename().string()));
  }
  return ids;
}

// The processor seconds thread `tid` of this process has used; 0 once it has
// ended. From the scheduler's count in nanoseconds where the system keeps
// one, or else from the clock ticks of its user and system time.
inline double ThreadCpuSeconds(int tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  unsigned long long nanoseconds = 0;
  if (std::ifstream(task + "/schedstat") >> nanoseconds) return static_cast<double>(nanoseconds) / 1e9;
  std::ifstream stat(task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The fields after the name, which is in parentheses and may hold spaces:
  // utime and stime are the 12th and 13th of them.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// AddressSanitizer keeps freed memory aside for a while, and ThreadSanitizer
// keeps shadow and history for every access: resident memory then says
// nothing of what the program holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTellsWhatIsHeld = false;
#else
constexpr bool kResidentMemoryTellsWhatIsHeld = true;
#endif

}  // namespace varnel::test
