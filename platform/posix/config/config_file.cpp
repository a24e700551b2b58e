/*
 * Reads and replaces configuration files with POSIX calls, reporting failures as errno values.
 * ReadRegularFile checks the path with stat, opens it, checks the descriptor again with fstat and
 * reads it within a byte limit, and DescribeReadFailure words its error. ReplaceFileAtomically
 * writes a sibling .tmp file, syncs it, renames it over the target and syncs the folder, calling
 * an optional observer between steps. FileLock holds an exclusive flock while it lives.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace varnel::posix {
namespace {

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    // A write that reports zero bytes would otherwise loop for ever, so it is reported as EIO.
    if (count == 0) return EIO;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

void Observe(const FileReplaceObserver& observe, FileReplaceStage stage) {
  if (observe) observe(stage);
}

int RegularFileError(const struct stat& info, std::size_t maxBytes) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // Example: with maxBytes 65536, a 70000-byte file gives EFBIG before anything is opened.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return EFBIG;
  return 0;
}

}  // namespace

FileContents ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
  FileContents contents;
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device can act on it.
  if (stat(file.c_str(), &contents.info) != 0) {
    contents.error = errno;
    return contents;
  }
  contents.error = RegularFileError(contents.info, maxBytes);
  if (contents.error != 0) return contents;
  // Non-blocking and without a controlling terminal, in case the file was
  // replaced by something else between the look and the open.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    contents.error = errno;
    return contents;
  }
  // Checked again on the opened descriptor, so a path swapped for a FIFO or a larger file after
  // the stat is still refused.
  contents.error = fstat(fd, &contents.info) != 0 ? errno : RegularFileError(contents.info, maxBytes);
  char block[65536];
  while (contents.error == 0) {
    const ssize_t count = read(fd, block, sizeof block);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      contents.error = errno;
    } else if (contents.text.size() + static_cast<std::size_t>(count) > maxBytes) {
      contents.error = EFBIG;
    } else {
      contents.text.append(block, static_cast<std::size_t>(count));
    }
  }
  close(fd);
  if (contents.error != 0) contents.text.clear();
  return contents;
}

std::string DescribeReadFailure(const std::filesystem::path& file, int error) {
  switch (error) {
    case EISDIR:
      return file.string() + " is a folder, not a file; it is not read";
    case EINVAL:
      return file.string() + " is not a regular file (a device, a pipe or a socket); it is not read";
    case EFBIG:
      return file.string() + " is too large to be a configuration file; it is not read";
    default:
      return file.string() + " cannot be read: " + std::strerror(error);
  }
}

int ReplaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                          const FileReplaceObserver& observe) {
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // Written in two halves only so that the observer can run between them: 11 bytes go as 5 and
  // then 6.
  const std::size_t half = text.size() / 2;
  int failure = WriteAll(fd, text.data(), half);
  if (failure == 0) Observe(observe, FileReplaceStage::kTemporaryFileHalfWritten);
  if (failure == 0) failure = WriteAll(fd, text.data() + half, text.size() - half);
  // Synced before the rename, so that the name never points at data that has not been flushed.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    // The target stays untouched and the temporary is removed.
    unlink(temporary.c_str());
    return failure;
  }
  Observe(observe, FileReplaceStage::kTemporaryFileSynced);
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    failure = errno;
    unlink(temporary.c_str());
    return failure;
  }
  Observe(observe, FileReplaceStage::kFileReplaced);
  // Makes the rename itself durable.
  const int folder = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed open or sync of the folder does not change the result, because the file has already
  // been replaced.
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
}

FileLock::FileLock(const std::filesystem::path& lockFile) {
  fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // Blocks until no other open of the file holds the lock, and the lock is released when the
  // destructor closes fd_.
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error_ = errno;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace varnel::posix
