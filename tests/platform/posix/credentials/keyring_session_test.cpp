// The desktop's keyring for real: a GNOME keyring in a D-Bus session of the
// test's own (keyring-session starts both, in a temporary home, and runs this
// program inside). "Ricorda" ticked in the real prompt writes the password to
// the keyring, where a session that starts afresh and another program find
// it; it is never in a file of the home in clear, nor in the trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "credential_prompts.h"
#include "credentials/credential_store.h"
#include "platform/win32.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace varnel::test {
namespace {

namespace ui = posix::ui;
using posix::credentials::FindPassword;
using posix::credentials::Secret;

std::string Found(const std::string& target) {
  const std::optional<Secret> found = FindPassword(target);
  return found ? std::string(found->Reveal()) : "<nothing>";
}

// What another program finds in the keyring: secret-tool, by our attribute.
std::string SecretToolLookup(const std::string& target) {
  const std::string command = "secret-tool lookup target '" + target + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<secret-tool did not start>";
  std::string output;
  char chunk[256];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
  return pclose(pipe) == 0 ? output : "<nothing>";
}

// The files under `root` whose bytes hold `text`.
std::string FilesHolding(const std::filesystem::path& root, const std::string& text) {
  std::string holding;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) holding += entry.path().string() + " ";
  }
  return holding;
}

// A process's state letter from /proc/PID/stat ('T': stopped).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = line.rfind(')');  // the command name may hold spaces
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

class KeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the user's own keyring: only inside keyring-session's.
    if (std::getenv("VARNEL_KEYRING_SESSION") == nullptr) GTEST_SKIP() << "run by keyring-session";
    posix::credentials::ForgetSessionPasswords();
  }
  void TearDown() override {
    ui::SetCredentialPromptShownHandler(nullptr);
    posix::credentials::ForgetSessionPasswords();
  }
};

TEST_F(KeyringSession, RememberedThroughRicordaAndFoundAfterwards) {
  const std::string target = "icom://op@radio-ricorda.lan:50001";
  const std::string password = "Ricorda-7Qx";
  const ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  ::testing::internal::CaptureStderr();

  ui::CredentialPromptView seen;
  ui::SetCredentialPromptShownHandler([&] {
    seen = ui::ViewCredentialPrompt();
    ui::TypeCredentialPassword(password);
    ui::ClickRemember();
    ui::ClickCredentialPromptButton("OK");
  });
  char user[64] = {};
  char typed[64] = {};
  BOOL save = FALSE;
  CREDUI_INFOA info{sizeof(CREDUI_INFOA), nullptr, "Password della radio nel portachiavi.", "Radio", nullptr};
  ASSERT_EQ(CredUIPromptForCredentialsA(&info, target.c_str(), nullptr, ERROR_NOT_AUTHENTICATED, user,
                                        sizeof user, typed, sizeof typed, &save, kProgramsFlags),
            NO_ERROR);
  EXPECT_TRUE(seen.rememberEnabled);
  EXPECT_FALSE(seen.rememberChecked) << "Ricorda starts unticked";
  EXPECT_EQ(seen.note, "");
  EXPECT_EQ(save, TRUE);
  EXPECT_EQ(typed, password);
  EXPECT_EQ(SecretToolLookup(target), "<nothing>") << "written before the login was confirmed";
  EXPECT_EQ(CredUIConfirmCredentialsA(target.c_str(), TRUE), NO_ERROR);

  EXPECT_EQ(SecretToolLookup(target), password) << "another program does not find it";
  posix::credentials::ForgetSessionPasswords();  // as a new process of ours starts
  EXPECT_EQ(Found(target), password);

  const std::string traced = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(traced.find(password), std::string::npos) << traced;
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(FilesHolding(home, password), "") << "the password in clear in a file";
}

TEST_F(KeyringSession, RefusedAnswerIsNeverWritten) {
  const std::string target = "icom://op@radio-rifiutata.lan:50001";
  ASSERT_EQ(Ask({target, UserAnswer{"Rifiutata-3k", true}}).result, NO_ERROR);
  EXPECT_EQ(CredUIConfirmCredentialsA(target.c_str(), FALSE), NO_ERROR);
  EXPECT_EQ(SecretToolLookup(target), "<nothing>");
  EXPECT_EQ(Found(target), "<nothing>");
}

TEST_F(KeyringSession, NewAnswerReplacesTheRememberedOne) {
  const std::string target = "icom://op@radio-cambiata.lan:50001";
  for (const char* password : {"Prima-1111", "Dopo-22222"}) {
    const Asked asked = Ask({target, UserAnswer{password, true}});
    ASSERT_EQ(asked.result, NO_ERROR);
    ASSERT_TRUE(asked.shown.has_value());
    EXPECT_TRUE(asked.shown->saveBoxEnabled);
    ASSERT_EQ(CredUIConfirmCredentialsA(target.c_str(), TRUE), NO_ERROR);
  }
  EXPECT_EQ(SecretToolLookup(target), "Dopo-22222");
  posix::credentials::ForgetSessionPasswords();
  EXPECT_EQ(Found(target), "Dopo-22222");
  // Kept apart from the other targets' passwords.
  EXPECT_EQ(Found("icom://op@radio-mai-vista.lan:50001"), "<nothing>");
}

// The keyring's daemon stopped (as by a debugger): the opening thread gives
// up on it, the prompt offers no "Ricorda", and once the daemon runs again
// the keyring is used again.
TEST_F(KeyringSession, StoppedKeyringIsGivenUpOnAndUsedAgainOnceItRuns) {
  const char* daemon = std::getenv("VARNEL_KEYRING_DAEMON");
  ASSERT_NE(daemon, nullptr);
  const pid_t pid = static_cast<pid_t>(std::atol(daemon));
  const std::string target = "icom://op@radio-ferma.lan:50001";
  ASSERT_EQ(Ask({target, UserAnswer{"Ferma-55555", true}}).result, NO_ERROR);
  ASSERT_EQ(CredUIConfirmCredentialsA(target.c_str(), TRUE), NO_ERROR);
  posix::credentials::ForgetSessionPasswords();

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([pid] { return ProcessState(pid) == 'T'; })) << "the daemon did not stop";
  const ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Found(target), "<nothing>");
  const Asked asked = Ask({target, UserAnswer{"Ferma-55555", true}});
  ASSERT_TRUE(asked.shown.has_value());
  EXPECT_FALSE(asked.shown->saveBoxEnabled);
  EXPECT_EQ(CredUIConfirmCredentialsA(target.c_str(), TRUE), ERROR_NO_SUCH_LOGON_SESSION);
  EXPECT_EQ(Found(target), "Ferma-55555") << "kept in memory all the same";
  const std::string traced = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_NE(traced.find("portachiavi"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("Ferma-55555"), std::string::npos) << traced;

  posix::credentials::ForgetSessionPasswords();
  EXPECT_TRUE(WaitUntil([] { return posix::credentials::KeyringAvailable(); }, std::chrono::seconds(60)));
  EXPECT_EQ(Found(target), "Ferma-55555");
}

}  // namespace
}  // namespace varnel::test
