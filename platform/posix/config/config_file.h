// The files of the configuration folder (the registry's user-registry.reg,
// the port map's ports.conf and port-assignments), read and written one way:
// a bounded read of a regular file, a whole-file replacement that a crash
// cannot tear, and the lock that serialises the programs changing them.
// Errors are errno values; 0 is success.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace varnel::posix {

// A file's whole text and its status as it was read.
struct FileContents {
  int error = 0;  // ENOENT when it does not exist; EISDIR or EINVAL when it is no regular file
  std::string text;
  struct stat info {};
};

// Reads a regular file (or a link to one) whole; a larger one than `maxBytes`
// fails with EFBIG (nothing of it is returned). Anything else (a FIFO, a
// device, a folder) is refused before it is opened, so it can neither hold
// the reader up nor feed it without end.
FileContents ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

// Why ReadRegularFile failed, in a sentence that names the file.
std::string DescribeReadFailure(const std::filesystem::path& file, int error);

// The moments of a replacement, for tests that stop a writer at one of them.
enum class FileReplaceStage { kTemporaryFileHalfWritten, kTemporaryFileSynced, kFileReplaced };
using FileReplaceObserver = std::function<void(FileReplaceStage)>;

// Replaces `file` with `text`: writes <file>.tmp (retrying interrupted
// writes), syncs it, renames it over the file and syncs the folder, so that a
// crash leaves the old or the new file, never a torn one. Call it holding the
// file's lock: the temporary name is the same for every writer.
int ReplaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                          const FileReplaceObserver& observe = {});

// An exclusive flock on a lock file (created when missing), held while the
// object lives.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // 0 when the lock is held.
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace varnel::posix
