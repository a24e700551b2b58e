#include "kernel/last_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "api/win32_kernel.h"
#include "text/code_page.h"

namespace varnel::posix {
namespace {

thread_local Failure t_lastFailure;
thread_local unsigned t_lastFailureSerial = 0;  // LastErrorSerial() as the failure was noted

// Looked up at each failure (they are rare), so it can be switched for a run
// of a test as for a run of the program.
bool TracingErrors() {
  const char* value = std::getenv("VARNEL_TRACE_ERRORS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Windows' own texts, as an Italian system gives them.
std::string GenericText(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return "Operazione completata.";
    case ERROR_FILE_NOT_FOUND:
      return "Impossibile trovare il file specificato.";
    case ERROR_PATH_NOT_FOUND:
      return "Impossibile trovare il percorso specificato.";
    case ERROR_ACCESS_DENIED:
      return "Accesso negato.";
    case ERROR_INVALID_HANDLE:
      return "Handle non valido.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Memoria insufficiente per elaborare il comando.";
    case ERROR_INVALID_PARAMETER:
      return "Parametro non corretto.";
    default:
      return "Errore " + std::to_string(error) + ".";
  }
}

}  // namespace

void TraceFailure(const char* call, DWORD error, const std::string& detail) {
  if (!TracingErrors()) return;
  std::fprintf(stderr, "varnel: %s failed with %lu: %s\n", call, static_cast<unsigned long>(error),
               detail.c_str());
}

void TraceFailure(const char* what, const Failure& failure) {
  if (!TracingErrors()) return;
  std::string detail = failure.text;
  if (!failure.systemText.empty())
    detail += " (" + failure.systemText + ")";
  else if (failure.systemError != 0)
    detail += std::string(" (") + std::strerror(failure.systemError) + ")";
  TraceFailure(what, failure.error, detail);
}

void NoteFailure(const char* call, Failure failure) {
  SetLastError(failure.error);
  t_lastFailure = std::move(failure);
  t_lastFailureSerial = LastErrorSerial();
  TraceFailure(call, t_lastFailure);
}

std::string ErrorText(DWORD error) {
  if (error != ERROR_SUCCESS && t_lastFailure.error == error && t_lastFailureSerial == LastErrorSerial() &&
      !t_lastFailure.text.empty()) {
    return t_lastFailure.text;
  }
  return GenericText(error);
}

}  // namespace varnel::posix

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // ANSI text by contract: where the kept text leaves for the window.
  const std::string text = varnel::text::WindowCodePageFromUtf8(varnel::posix::ErrorText(messageId)) + "\r\n";
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
