/*
 * Checks Win32ErrorFromErrno against a table of errno values, one parameterized test per row.
 * Several errno values share one Windows number: EACCES, EPERM, EBUSY and EWOULDBLOCK all become
 * ERROR_ACCESS_DENIED. Errno 0 becomes ERROR_SUCCESS.
 */
#include "kernel/errno_to_win32.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/win32.h"

namespace varnel::test {
namespace {

// One table row: the errno value passed in and the Windows error expected back.
struct Translation {
  int error;
  DWORD expected;
};

class ErrnoToWin32 : public ::testing::TestWithParam<Translation> {};

TEST_P(ErrnoToWin32, MapsToWindowsNumber) {
  // The streamed errno names the failing row, since without a name generator gtest labels each
  // instance only by its index.
  EXPECT_EQ(posix::Win32ErrorFromErrno(GetParam().error), GetParam().expected)
      << "errno " << GetParam().error;
}

// Each Values entry becomes its own test instance under the Table prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoToWin32,
    ::testing::Values(
        Translation{0, ERROR_SUCCESS}, Translation{EACCES, ERROR_ACCESS_DENIED},
        Translation{EPERM, ERROR_ACCESS_DENIED}, Translation{EBUSY, ERROR_ACCESS_DENIED},
        Translation{EWOULDBLOCK, ERROR_ACCESS_DENIED}, Translation{ENOENT, ERROR_FILE_NOT_FOUND},
        Translation{ENODEV, ERROR_FILE_NOT_FOUND}, Translation{ENXIO, ERROR_FILE_NOT_FOUND},
        Translation{ENOTDIR, ERROR_PATH_NOT_FOUND}, Translation{EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        Translation{EBADF, ERROR_INVALID_HANDLE}, Translation{ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        Translation{EINVAL, ERROR_INVALID_PARAMETER}, Translation{EFAULT, ERROR_NOACCESS},
        Translation{EEXIST, ERROR_FILE_EXISTS}, Translation{ENOSPC, ERROR_DISK_FULL},
        Translation{EPIPE, ERROR_BROKEN_PIPE}, Translation{ENOTTY, ERROR_INVALID_FUNCTION},
        Translation{ENOSYS, ERROR_NOT_SUPPORTED}, Translation{EINTR, ERROR_OPERATION_ABORTED},
        Translation{ECANCELED, ERROR_OPERATION_ABORTED}, Translation{ETIMEDOUT, ERROR_SEM_TIMEOUT},
        Translation{ECONNREFUSED, ERROR_CONNECTION_REFUSED}, Translation{ENETUNREACH, ERROR_HOST_UNREACHABLE},
        Translation{EHOSTUNREACH, ERROR_HOST_UNREACHABLE}, Translation{EHOSTDOWN, ERROR_HOST_UNREACHABLE},
        Translation{EIO, ERROR_GEN_FAILURE}, Translation{EPROTO, ERROR_GEN_FAILURE}));

}  // namespace
}  // namespace varnel::test
