// FindPassword as the comm transport calls it, on its opening thread: beside
// the window thread's prompts and confirmations, and against a session bus
// whose far end never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credential_prompts.h"
#include "credentials/credential_store.h"
#include "platform/win32.h"
#include "test_support.h"

namespace varnel::test {
namespace {

using posix::credentials::FindPassword;
using posix::credentials::Secret;

constexpr char kTarget[] = "icom://op@radio.lan:50001";

class OpeningThread : public ::testing::Test {
 protected:
  void SetUp() override { posix::credentials::ForgetSessionPasswords(); }
  void TearDown() override { posix::credentials::ForgetSessionPasswords(); }

  ScopedTempDir dir_;
};

// Opening threads look while the user answers, confirms and refuses: each
// finds nothing or a whole answer the user gave, never a torn one.
TEST_F(OpeningThread, FindsWholeAnswersWhileTheUserAnswers) {
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string());
  constexpr int kAnswers = 200;
  std::set<std::string> given;
  for (int i = 0; i < kAnswers; ++i) given.insert("risposta-" + std::to_string(i));

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> seen{0};
  std::vector<std::thread> finders;
  for (int t = 0; t < 4; ++t) {
    finders.emplace_back([&] {
      while (!stop.load()) {
        if (std::optional<Secret> found = FindPassword(kTarget)) {
          if (!given.contains(std::string(found->Reveal()))) torn.fetch_add(1);
          seen.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < kAnswers; ++i) {
    ASSERT_EQ(Ask({kTarget, UserAnswer{"risposta-" + std::to_string(i)}}).result, NO_ERROR);
    ASSERT_EQ(CredUIConfirmCredentialsA(kTarget, i % 3 != 0), NO_ERROR);
  }
  ASSERT_TRUE(WaitUntil([&] { return seen.load() > 0; })) << "no finder ever found an answer";
  stop = true;
  for (std::thread& finder : finders) finder.join();
  EXPECT_EQ(torn.load(), 0);
}

// A session bus that takes the connection and never says a word (a hung
// service, a bus stopped under a debugger): the opening thread gives up and
// goes on without the keyring, and the passwords in memory are still found
// at once.
TEST_F(OpeningThread, GivesUpOnAKeyringThatNeverAnswers) {
  const std::string socketPath = (dir_.path() / "silent-bus").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);  // connections wait in the backlog, never accepted
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);

  // Generous bounds: they only stop a test whose call hangs.
  auto lookup = std::async(std::launch::async, [] { return FindPassword(kTarget).has_value(); });
  ASSERT_EQ(lookup.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "FindPassword hangs";
  EXPECT_FALSE(lookup.get());
  auto probe = std::async(std::launch::async, [] { return posix::credentials::KeyringAvailable(); });
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "KeyringAvailable hangs";
  EXPECT_FALSE(probe.get());

  const Asked asked = Ask({kTarget, UserAnswer{"in-memoria-1"}});
  ASSERT_EQ(asked.result, NO_ERROR);
  ASSERT_TRUE(asked.shown.has_value());
  EXPECT_FALSE(asked.shown->saveBoxEnabled);
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), NO_ERROR);
  const std::optional<Secret> found = FindPassword(kTarget);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Reveal(), "in-memoria-1");
  close(listener);
}

}  // namespace
}  // namespace varnel::test
