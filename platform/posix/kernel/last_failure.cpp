#include "kernel/last_failure.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "api/win32_kernel.h"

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

// The group that may open the device (dialout on Debian and Ubuntu, uucp on
// Arch), as the device itself says.
std::string GroupOf(const std::string& device) {
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && info.st_gid != 0) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
      return found->gr_name;
  }
  return "dialout";
}

// A network serial port: what went wrong with its server, `subject` being the
// pinned address.
std::string NetworkFailureText(const Failure& failure) {
  const std::string& address = failure.subject;
  switch (failure.error) {
    case ERROR_BAD_NETPATH:
      return "Server non trovato: " + address + " (nome sconosciuto)";
    case ERROR_CONNECTION_REFUSED:
      return "Connessione rifiutata da " + address + ": il server (ser2net) \xE8 avviato?";
    case ERROR_HOST_UNREACHABLE:
      return "Rete o server non raggiungibile: " + address;
    case ERROR_SEM_TIMEOUT:
      return "Il server " + address + " non risponde";
    case ERROR_NOT_SUPPORTED:
      return "Il server " + address + " non accetta il controllo della porta (RFC 2217)";
    default:
      return "Connessione non riuscita con " + address;
  }
}

std::string SystemErrorText(const Failure& failure) {
  const std::string& device = failure.subject;
  switch (failure.systemError) {
    case EACCES:
    case EPERM:
      return "Permesso negato su " + device + ": aggiungere l'utente al gruppo " + GroupOf(device) +
             " e rientrare nella sessione";
    case EBUSY:
    case EWOULDBLOCK:
      return "Porta in uso da un altro programma (" + device + ")";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "Dispositivo non trovato: " + device;
    case EIO:
      return "Il dispositivo " + device + " non risponde: \xE8 stato scollegato?";
    default:
      return "Errore di sistema su " + device + ": " + std::strerror(failure.systemError);
  }
}

// The texts are in the window's code page (Latin-1 for the letters they use);
// a terminal reads UTF-8.
std::string Utf8FromLatin1(const std::string& text) {
  std::string utf8;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      utf8 += ch;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

std::string FailureText(const Failure& failure) {
  if (!failure.text.empty()) return failure.text;
  switch (failure.cause) {
    case FailureCause::kSystemError:
      return SystemErrorText(failure);
    case FailureCause::kNoDeviceForPort:
      return "Dispositivo non trovato: nessun dispositivo seriale \xE8 assegnato a " + failure.subject;
    case FailureCause::kNotASerialPort:
      return failure.subject + " non \xE8 una porta seriale";
    case FailureCause::kLineSettingsRefused:
      return failure.subject +
             " non accetta le impostazioni della linea (velocit\xE0, bit di dati, parit\xE0, bit di stop, "
             "RTS, DTR)";
    case FailureCause::kNetworkPortUnreachable:
      return NetworkFailureText(failure);
    case FailureCause::kDeviceLost:
      return "Il dispositivo " + failure.subject + " non risponde: \xE8 stato scollegato?";
    case FailureCause::kConnectionLost:
      return failure.systemError == 0 ? "Connessione chiusa dal server " + failure.subject
                                      : "Connessione con " + failure.subject + " interrotta";
  }
  return {};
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
  std::string detail = Utf8FromLatin1(FailureText(failure));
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
  if (error != ERROR_SUCCESS && t_lastFailure.error == error && t_lastFailureSerial == LastErrorSerial()) {
    return FailureText(t_lastFailure);
  }
  return GenericText(error);
}

}  // namespace varnel::posix

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string text = varnel::posix::ErrorText(messageId) + "\r\n";
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
