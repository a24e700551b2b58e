#include "registry_user_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config_paths.h"
#include "errno_to_win32.h"
#include "registry_text.h"

namespace varnel::posix {
namespace {

constexpr std::string_view kHiveName = "HKEY_CURRENT_USER";

// Tells whether the file is still the one that was parsed: every write
// replaces the file by rename, so a new inode or changed times mean new content.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity Of(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

struct LoadedFile {
  DWORD error = ERROR_SUCCESS;          // the file exists but cannot be read
  std::unique_ptr<RegistryKey> root;    // null when unreadable or unparsable
  std::optional<FileIdentity> identity;  // none when the file does not exist
  std::string parseError;                // set when unparsable
};

struct Store {
  std::mutex mutex;
  std::filesystem::path cachedPath;
  FileIdentity cachedIdentity;
  std::shared_ptr<const RegistryKey> cachedRoot;
  std::function<void(UserRegistryWriteStage)> writeHook;
};

Store& TheStore() {
  static Store* store = new Store;  // never destroyed: used until the process ends
  return *store;
}

std::unique_ptr<RegistryKey> EmptyHive() { return std::make_unique<RegistryKey>(std::string(kHiveName)); }

LoadedFile LoadFile(const std::filesystem::path& file) {
  LoadedFile loaded;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      loaded.root = EmptyHive();
    } else {
      loaded.error = Win32ErrorFromErrno(errno);
    }
    return loaded;
  }
  struct stat info {};
  std::string text;
  bool readFailed = fstat(fd, &info) != 0;
  char block[65536];
  while (!readFailed) {
    const ssize_t count = read(fd, block, sizeof block);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) readFailed = true;
    else text.append(block, static_cast<std::size_t>(count));
  }
  const int readErrno = errno;
  close(fd);
  if (readFailed) {
    loaded.error = Win32ErrorFromErrno(readErrno);
    return loaded;
  }
  loaded.identity = FileIdentity::Of(info);
  RegistryParseResult parsed = ParseRegistryText(text, kHiveName);
  if (parsed.root) {
    loaded.root = std::move(parsed.root);
  } else {
    loaded.parseError = "line " + std::to_string(parsed.errorLine) + ": " + parsed.error;
  }
  return loaded;
}

// An exclusive flock on <file>.lock, held while the object lives.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file) {
    const std::filesystem::path lockFile = file.string() + ".lock";
    fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = Win32ErrorFromErrno(errno);
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = Win32ErrorFromErrno(errno);
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  DWORD Error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// Renames an unparsable file to a name that says what it is, never replacing
// another file. Called with the file lock held. False when it cannot be moved.
bool MoveCorruptFileAside(const std::filesystem::path& file, const std::string& reason) {
  const std::string base = file.string() + ".corrupt-" + TimeStamp();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      std::fprintf(stderr, "varnel: %s could not be read (%s); it is kept as %s and the profile starts empty\n",
                   file.c_str(), reason.c_str(), aside.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  std::fprintf(stderr, "varnel: %s could not be read (%s) nor moved aside; the profile is empty\n", file.c_str(),
               reason.c_str());
  return false;
}

// The file as it is under the lock; an unparsable one is moved aside and an
// empty hive given instead. Error when the file cannot be read or the bad file
// cannot be kept (so that it is never overwritten).
LoadedFile LoadFileLocked(const std::filesystem::path& file) {
  LoadedFile loaded = LoadFile(file);
  if (loaded.error != ERROR_SUCCESS || loaded.root) return loaded;
  if (!MoveCorruptFileAside(file, loaded.parseError)) {
    loaded.error = ERROR_REGISTRY_CORRUPT;
    return loaded;
  }
  loaded.root = EmptyHive();
  loaded.identity.reset();
  return loaded;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

void RunHook(const Store& store, UserRegistryWriteStage stage) {
  if (store.writeHook) store.writeHook(stage);
}

DWORD ReplaceFile(const Store& store, const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path temporary = file.string() + ".tmp";  // only the lock holder writes it
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  const std::size_t half = text.size() / 2;
  bool written = WriteAll(fd, text.data(), half);
  if (written) RunHook(store, UserRegistryWriteStage::kTemporaryFileHalfWritten);
  written = written && WriteAll(fd, text.data() + half, text.size() - half) && fsync(fd) == 0;
  int failure = written ? 0 : errno;
  if (close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (!written) {
    unlink(temporary.c_str());
    return Win32ErrorFromErrno(failure);
  }
  RunHook(store, UserRegistryWriteStage::kTemporaryFileSynced);
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    const DWORD error = Win32ErrorFromErrno(errno);
    unlink(temporary.c_str());
    return error;
  }
  RunHook(store, UserRegistryWriteStage::kFileReplaced);
  // Makes the rename itself durable.
  const int folder = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return ERROR_SUCCESS;
}

void Remember(Store& store, const std::filesystem::path& file, std::unique_ptr<RegistryKey> root) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) {
    store.cachedRoot.reset();
    return;
  }
  store.cachedPath = file;
  store.cachedIdentity = FileIdentity::Of(info);
  store.cachedRoot = std::move(root);
}

}  // namespace

std::filesystem::path UserRegistryFile() { return ConfigDirectory() / "user-registry.reg"; }

void ReadUserRegistry(const std::function<void(const RegistryKey& root)>& read) {
  Store& store = TheStore();
  std::lock_guard guard(store.mutex);
  const std::filesystem::path file = UserRegistryFile();
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) {
    read(*EmptyHive());
    return;
  }
  if (store.cachedRoot && store.cachedPath == file && store.cachedIdentity == FileIdentity::Of(info)) {
    read(*store.cachedRoot);
    return;
  }
  LoadedFile loaded = LoadFile(file);
  if (!loaded.root && loaded.error == ERROR_SUCCESS) {
    // Unparsable: deal with it under the lock, where no writer can be replacing it meanwhile.
    FileLock lock(file);
    if (lock.Error() == ERROR_SUCCESS) loaded = LoadFileLocked(file);
  }
  if (!loaded.root) {
    read(*EmptyHive());
    return;
  }
  read(*loaded.root);
  if (loaded.identity) Remember(store, file, std::move(loaded.root));
}

DWORD ChangeUserRegistry(const UserRegistryChange& change) {
  Store& store = TheStore();
  std::lock_guard guard(store.mutex);
  if (!EnsureConfigDirectory()) return ERROR_PATH_NOT_FOUND;
  const std::filesystem::path file = UserRegistryFile();
  FileLock lock(file);
  if (lock.Error() != ERROR_SUCCESS) return lock.Error();
  LoadedFile loaded = LoadFileLocked(file);
  if (loaded.error != ERROR_SUCCESS) return loaded.error;

  bool changed = false;
  const DWORD result = change(*loaded.root, changed);
  if (result != ERROR_SUCCESS) return result;
  if (changed) {
    const DWORD written = ReplaceFile(store, file, FormatRegistryText(*loaded.root, kHiveName));
    if (written != ERROR_SUCCESS) return written;
  }
  Remember(store, file, std::move(loaded.root));
  return ERROR_SUCCESS;
}

void SetUserRegistryWriteHook(std::function<void(UserRegistryWriteStage)> hook) {
  Store& store = TheStore();
  std::lock_guard guard(store.mutex);
  store.writeHook = std::move(hook);
}

}  // namespace varnel::posix
