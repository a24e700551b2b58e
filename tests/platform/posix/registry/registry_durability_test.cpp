// The profile file survives what programs do to it: a writer killed in the
// middle of a write, two programs writing at once, a file that cannot be parsed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "registry/registry_text.h"
#include "registry_test_support.h"
#include "test_support.h"

namespace varnel::test {
namespace {

using posix::UserRegistryFile;
using posix::UserRegistryWriteStage;

constexpr const char* kSetup = "Software\\Ostrel\\Varnel\\Setup";

// Runs `body` in a child process and returns its id; the child exits with 0
// when `body` returns true.
pid_t RunInChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  return child;
}

int WaitForExit(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

std::vector<std::filesystem::path> CorruptFilesBeside(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-"))
      found.push_back(entry.path());
  }
  return found;
}

bool SetSetupText(const char* name, const std::string& text) {
  ScopedKey key;
  return CreateUserKey(kSetup, key) == ERROR_SUCCESS && SetText(key.get(), name, text) == ERROR_SUCCESS;
}

std::string SetupText(const char* name) {
  ScopedKey key;
  const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, kSetup, 0, KEY_READ, key.out());
  if (status != ERROR_SUCCESS) return "error " + std::to_string(status);
  return QueryText(key.get(), name);
}

// A writer killed at each moment of replacing the file leaves either the old
// file or the new one, never a torn one, and no lock behind.
TEST(UserRegistryDurability, AWriterKilledMidWriteLeavesTheOldOrTheNewFile) {
  struct Case {
    UserRegistryWriteStage stage;
    bool expectNew;
  };
  const Case cases[] = {
      {UserRegistryWriteStage::kTemporaryFileHalfWritten, false},
      {UserRegistryWriteStage::kTemporaryFileSynced, false},
      {UserRegistryWriteStage::kFileReplaced, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    ScopedConfigHome home;
    ASSERT_TRUE(SetSetupText("Comando", "old"));
    const std::string oldText = ReadFileText(UserRegistryFile());
    const std::string newValue(200 * 1024, 'n');  // large, so half a file is really half

    int reached[2];
    ASSERT_EQ(pipe(reached), 0);
    const pid_t writer = RunInChild([&] {
      posix::SetUserRegistryWriteHook([&](UserRegistryWriteStage stage) {
        if (stage != c.stage) return;
        const char signal = 1;
        if (write(reached[1], &signal, 1) != 1) _exit(2);
        while (true) pause();  // killed here
      });
      return SetSetupText("Comando", newValue);
    });
    close(reached[1]);
    char signal = 0;
    ASSERT_EQ(read(reached[0], &signal, 1), 1);
    close(reached[0]);
    kill(writer, SIGKILL);
    const int status = WaitForExit(writer);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = ReadFileText(UserRegistryFile());
    if (c.expectNew) {
      EXPECT_EQ(SetupText("Comando"), "error 234");  // longer than QueryText's buffer: it is the new value
      const auto parsed = posix::ParseRegistryText(text, "HKEY_CURRENT_USER");
      ASSERT_TRUE(parsed.root) << parsed.error;
      const posix::RegistryValue* value =
          posix::FindKey(*parsed.root, {"Software", "Ostrel", "Varnel", "Setup"})->FindValue("Comando");
      EXPECT_EQ(value->data.size(), newValue.size() + 1);
    } else {
      EXPECT_EQ(text, oldText);
      EXPECT_EQ(SetupText("Comando"), "old");
    }
    // The dead writer's lock went with it: the next write goes through.
    EXPECT_TRUE(SetSetupText("Byte0", "FE"));
    EXPECT_EQ(SetupText("Byte0"), "FE");
    EXPECT_TRUE(CorruptFilesBeside(UserRegistryFile()).empty());
  }
}

TEST(UserRegistryDurability, TwoProgramsWritingAtOnceLoseNothing) {
  ScopedConfigHome home;
  constexpr int kValuesPerWriter = 30;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> writers;
  for (const char* prefix : {"a", "b"}) {
    writers.push_back(RunInChild([&, prefix] {
      close(start[1]);
      char go = 0;
      if (read(start[0], &go, 1) != 0) return false;  // released when the parent closes its end
      for (int i = 0; i < kValuesPerWriter; ++i) {
        if (!SetSetupText((prefix + std::to_string(i)).c_str(), std::to_string(i))) return false;
      }
      return true;
    }));
  }
  close(start[0]);
  close(start[1]);  // both writers start together
  for (pid_t writer : writers) {
    const int status = WaitForExit(writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      EXPECT_EQ(SetupText((prefix + std::to_string(i)).c_str()), std::to_string(i)) << prefix << i;
    }
  }
}

TEST(UserRegistryDurability, AnUnparsableFileIsKeptAsideAndTheProfileStartsEmpty) {
  ScopedConfigHome home;
  constexpr char kGarbage[] = "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"Porta\"=\"COM3\n\x00\xff";
  const std::string garbage(kGarbage, sizeof kGarbage - 1);
  WriteFileText(UserRegistryFile(), garbage);

  EXPECT_EQ(SetupText("Porta"), "error 2");
  const auto aside = CorruptFilesBeside(UserRegistryFile());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFileText(aside[0]), garbage);
  EXPECT_FALSE(std::filesystem::exists(UserRegistryFile()));

  // The program goes on with an empty profile and writes a good file.
  ASSERT_TRUE(SetSetupText("Porta", "COM4"));
  EXPECT_EQ(SetupText("Porta"), "COM4");

  // A second bad file is kept too, under a name of its own.
  WriteFileText(UserRegistryFile(), "not a registry file\n");
  ASSERT_TRUE(SetSetupText("Porta", "COM5"));  // a write meets it first this time
  EXPECT_EQ(SetupText("Porta"), "COM5");
  const auto bothAside = CorruptFilesBeside(UserRegistryFile());
  ASSERT_EQ(bothAside.size(), 2u);
  std::vector<std::string> texts{ReadFileText(bothAside[0]), ReadFileText(bothAside[1])};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{garbage, "not a registry file\n"}));
}

// A profile that exists but cannot be read is neither replaced nor moved: writes fail.
TEST(UserRegistryDurability, AProfileThatCannotBeReadIsNeverReplaced) {
  ScopedConfigHome home;
  std::filesystem::create_directories(UserRegistryFile() / "in the way");
  EXPECT_EQ(SetupText("Porta"), "error 2");
  ScopedKey key;
  EXPECT_EQ(CreateUserKey(kSetup, key), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::exists(UserRegistryFile() / "in the way"));
  EXPECT_TRUE(CorruptFilesBeside(UserRegistryFile()).empty());
}

}  // namespace
}  // namespace varnel::test
