#include "registry/registry_user_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_file.h"
#include "config/config_paths.h"
#include "kernel/errno_to_win32.h"
#include "kernel/thread_suspension.h"
#include "registry/registry_text.h"

namespace varnel::posix {
namespace {

constexpr std::string_view kHiveName = "HKEY_CURRENT_USER";
// Far more than any profile needs; a larger file is not read.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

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
  DWORD error = ERROR_SUCCESS;           // the file exists but cannot be read
  std::unique_ptr<RegistryKey> root;     // null when unreadable or unparsable
  std::optional<FileIdentity> identity;  // none when the file does not exist
  std::string parseError;                // set when unparsable
};

struct Store {
  std::mutex mutex;  // taken through KernelLock
  std::filesystem::path cachedPath;
  FileIdentity cachedIdentity;
  std::shared_ptr<const RegistryKey> cachedRoot;
  FileReplaceObserver writeHook;
  std::string reportedProblem;  // the last unreadable file told on standard error
};

Store& TheStore() {
  static Store* store = new Store;  // never destroyed: used until the process ends
  return *store;
}

std::unique_ptr<RegistryKey> EmptyHive() { return std::make_unique<RegistryKey>(std::string(kHiveName)); }

// An unreadable file is told once, not at every registry call that meets it.
void ReportUnreadable(Store& store, const std::string& problem) {
  if (problem == store.reportedProblem) return;
  store.reportedProblem = problem;
  std::fprintf(stderr, "varnel: %s; the profile is empty and is not saved\n", problem.c_str());
}

LoadedFile LoadFile(Store& store, const std::filesystem::path& file) {
  LoadedFile loaded;
  const FileContents contents = ReadRegularFile(file, kMaxFileBytes);
  if (contents.error == ENOENT) {
    loaded.root = EmptyHive();
    return loaded;
  }
  if (contents.error != 0) {
    ReportUnreadable(store, DescribeReadFailure(file, contents.error));
    loaded.error = Win32ErrorFromErrno(contents.error);
    return loaded;
  }
  store.reportedProblem.clear();
  loaded.identity = FileIdentity::Of(contents.info);
  RegistryParseResult parsed = ParseRegistryText(contents.text, kHiveName);
  if (parsed.root) {
    loaded.root = std::move(parsed.root);
  } else {
    loaded.parseError = "line " + std::to_string(parsed.errorLine) + ": " + parsed.error;
  }
  return loaded;
}

// The lock of the file: <file>.lock.
std::filesystem::path LockFileOf(const std::filesystem::path& file) { return file.string() + ".lock"; }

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
      std::fprintf(stderr,
                   "varnel: %s could not be read (%s); it is kept as %s and the profile starts empty\n",
                   file.c_str(), reason.c_str(), aside.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  std::fprintf(stderr, "varnel: %s could not be read (%s) nor moved aside; the profile is empty\n",
               file.c_str(), reason.c_str());
  return false;
}

// The file as it is under the lock; an unparsable one is moved aside and an
// empty hive given instead. Error when the file cannot be read or the bad file
// cannot be kept (so that it is never overwritten).
LoadedFile LoadFileLocked(Store& store, const std::filesystem::path& file) {
  LoadedFile loaded = LoadFile(store, file);
  if (loaded.error != ERROR_SUCCESS || loaded.root) return loaded;
  if (!MoveCorruptFileAside(file, loaded.parseError)) {
    loaded.error = ERROR_REGISTRY_CORRUPT;
    return loaded;
  }
  loaded.root = EmptyHive();
  loaded.identity.reset();
  return loaded;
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
  KernelLock guard(store.mutex);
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
  LoadedFile loaded = LoadFile(store, file);
  if (!loaded.root && loaded.error == ERROR_SUCCESS) {
    // Unparsable: deal with it under the lock, where no writer can be replacing it meanwhile.
    const FileLock lock(LockFileOf(file));
    if (lock.Error() == 0) loaded = LoadFileLocked(store, file);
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
  KernelLock guard(store.mutex);
  if (!EnsureConfigDirectory()) return ERROR_PATH_NOT_FOUND;
  const std::filesystem::path file = UserRegistryFile();
  const FileLock lock(LockFileOf(file));
  if (lock.Error() != 0) return Win32ErrorFromErrno(lock.Error());
  LoadedFile loaded = LoadFileLocked(store, file);
  if (loaded.error != ERROR_SUCCESS) return loaded.error;

  bool changed = false;
  const DWORD result = change(*loaded.root, changed);
  if (result != ERROR_SUCCESS) return result;
  if (changed) {
    const int failure =
        ReplaceFileAtomically(file, FormatRegistryText(*loaded.root, kHiveName), store.writeHook);
    if (failure != 0) return Win32ErrorFromErrno(failure);
  }
  Remember(store, file, std::move(loaded.root));
  return ERROR_SUCCESS;
}

void SetUserRegistryWriteHook(FileReplaceObserver hook) {
  Store& store = TheStore();
  KernelLock guard(store.mutex);
  store.writeHook = std::move(hook);
}

}  // namespace varnel::posix
