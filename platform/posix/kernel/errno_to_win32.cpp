#include "kernel/errno_to_win32.h"

#include <cerrno>

#include "api/win32_kernel.h"

namespace varnel::posix {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // Windows answers "in use" and "not allowed" alike: a port held by another
    // program (an exclusive tty, a lock taken without waiting) is denied access.
    case EPERM:
    case EACCES:
    case EBUSY:
    case EAGAIN:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
    case ESRCH:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ERANGE:
    case EOVERFLOW:
      return ERROR_INVALID_PARAMETER;
    case EFAULT:
      return ERROR_NOACCESS;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOTTY:
      return ERROR_INVALID_FUNCTION;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EINTR:
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    // What Windows reports for a device or a network path whose time ran out.
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case ECONNREFUSED:
      return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return ERROR_HOST_UNREACHABLE;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    // A device that stopped answering or went away.
    case EIO:
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace varnel::posix
