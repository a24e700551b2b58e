// The configuration files are read only when they are regular files of a
// sensible size: a FIFO, a device, a folder or a socket in their place is
// refused with a message before it is opened, by the bounded read itself and
// by each of its readers (the profile, the port map).
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_paths.h"
#include "platform/win32.h"
#include "ports/port_map.h"
#include "test_support.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;
using posix::ConfigDirectory;

enum class Shape { kFifo, kLinkToDevZero, kLinkToDevNull, kFolder, kLinkToFolder, kSocket, kTooLarge };

struct NonRegularFile {
  const char* name;
  Shape shape;
};

constexpr std::size_t kLimit = 4096;

// Puts the shape at `file`; the socket's descriptor is returned to be closed.
int Make(const fs::path& file, Shape shape, std::size_t tooLarge) {
  fs::create_directories(file.parent_path());
  switch (shape) {
    case Shape::kFifo:
      EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
      break;
    case Shape::kLinkToDevZero:
      fs::create_symlink("/dev/zero", file);
      break;
    case Shape::kLinkToDevNull:
      fs::create_symlink("/dev/null", file);
      break;
    case Shape::kFolder:
      fs::create_directory(file);
      break;
    case Shape::kLinkToFolder:
      fs::create_symlink(file.parent_path(), file);
      break;
    case Shape::kSocket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      EXPECT_LT(file.string().size(), sizeof address.sun_path);
      file.string().copy(address.sun_path, sizeof address.sun_path - 1);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      return fd;
    }
    case Shape::kTooLarge:
      std::ofstream(file, std::ios::binary) << std::string(tooLarge + 1, '#');
      break;
  }
  return -1;
}

class NonRegularConfigFileTest : public ::testing::TestWithParam<NonRegularFile> {
 protected:
  void Put(const fs::path& file, std::size_t tooLarge) { socket_ = Make(file, GetParam().shape, tooLarge); }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
  }

  ScopedConfigHome home;

 private:
  int socket_ = -1;
};

TEST_P(NonRegularConfigFileTest, TheBoundedReadRefusesIt) {
  // Short: a socket's path has to fit its address.
  const fs::path file = home.dir.path() / "f";
  Put(file, kLimit);
  const posix::FileContents contents = posix::ReadRegularFile(file, kLimit);
  EXPECT_NE(contents.error, 0);
  EXPECT_TRUE(contents.text.empty());
  const std::string message = posix::DescribeReadFailure(file, contents.error);
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
}

TEST_P(NonRegularConfigFileTest, ThePortMapReportsItAndGoesOnWithoutPins) {
  const fs::path file = ConfigDirectory() / "ports.conf";
  if (GetParam().shape == Shape::kSocket && file.string().size() >= sizeof(sockaddr_un::sun_path)) {
    GTEST_SKIP() << "the folder's path is too long for a socket address";
  }
  Put(file, 1024 * 1024);
  const posix::PortMap map = posix::LoadPortMap();
  ASSERT_EQ(map.problems.size(), 1u);
  EXPECT_EQ(map.problems[0].line, 0);
  EXPECT_NE(map.problems[0].message.find(file.string()), std::string::npos) << map.problems[0].message;
  for (const posix::SerialPortEntry& port : map.ports) EXPECT_FALSE(port.pinned);
  // Nothing pins over it: the user's file is left as it is.
  EXPECT_EQ(posix::PinToFreeComNumber("/dev/tty", "test"), std::nullopt);
}

TEST_P(NonRegularConfigFileTest, TheProfileIsEmptyAndNeverWrittenOverIt) {
  const fs::path file = ConfigDirectory() / "user-registry.reg";
  if (GetParam().shape == Shape::kSocket && file.string().size() >= sizeof(sockaddr_un::sun_path)) {
    GTEST_SKIP() << "the folder's path is too long for a socket address";
  }
  Put(file, 16 * 1024 * 1024);
  const fs::file_status before = fs::symlink_status(file);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ostrel", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(fs::symlink_status(file).type(), before.type());
}

INSTANTIATE_TEST_SUITE_P(Shapes, NonRegularConfigFileTest,
                         ::testing::Values(NonRegularFile{"Fifo", Shape::kFifo},
                                           NonRegularFile{"LinkToDevZero", Shape::kLinkToDevZero},
                                           NonRegularFile{"LinkToDevNull", Shape::kLinkToDevNull},
                                           NonRegularFile{"Folder", Shape::kFolder},
                                           NonRegularFile{"LinkToFolder", Shape::kLinkToFolder},
                                           NonRegularFile{"Socket", Shape::kSocket},
                                           NonRegularFile{"TooLarge", Shape::kTooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link to a regular file is read like the file: a user may keep the
// configuration elsewhere.
TEST(ConfigFile, ALinkToARegularFileIsRead) {
  ScopedTempDir dir;
  std::ofstream(dir.path() / "target") << "COM7 = /dev/ttyS0\n";
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  const posix::FileContents contents = posix::ReadRegularFile(dir.path() / "link", kLimit);
  EXPECT_EQ(contents.error, 0);
  EXPECT_EQ(contents.text, "COM7 = /dev/ttyS0\n");
}

}  // namespace
}  // namespace varnel::test
