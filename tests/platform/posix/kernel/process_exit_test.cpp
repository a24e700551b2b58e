/*
 * Spawns the KERNEL_EXIT_CHILD program once for each mode string, passing the mode as its only
 * argument. It requires the child to end by itself, not by a signal, with exit status 0.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "test_support.h"

extern char** environ;

namespace varnel::test {
namespace {

class ProcessExit : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessExit, EndsCleanlyWithAThreadStillThere) {
  std::string path = KERNEL_EXIT_CHILD;
  std::string mode = GetParam();
  char* arguments[] = {path.data(), mode.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, path.c_str(), nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  // Polls waitpid with WNOHANG until the child is reaped or WaitUntil gives up. On a timeout the
  // child is killed and reaped before the assertion fails, so no stray process outlives the test.
  const bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the process hung on its way out";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessExit,
                         ::testing::Values("running", "suspended", "blocked", "posting", "sending"));

}  // namespace
}  // namespace varnel::test
