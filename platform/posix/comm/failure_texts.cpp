/*
 * Builds the Failure values reported when a serial or network port cannot be used. Each value
 * pairs a Win32 error code, the errno when one exists, and a sentence for the user naming the
 * device or address; the third member is always left empty. SystemFailure picks its sentence by
 * errno and NetworkPortUnusable by Win32 code. The radio, busy and loss helpers each carry a fixed
 * code, and RadioRefusal in the transport chooses among the radio ones.
 */
#include "comm/failure_texts.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kernel/errno_to_win32.h"

namespace varnel::posix {
namespace {

// The group that may open the device (dialout on Debian and Ubuntu, uucp on
// Arch), as the device itself says.
std::string GroupOf(const std::string& device) {
  struct stat info {};
  // A stat failure, a device owned by group 0, an unknown gid, or an entry larger than the
  // 4096-byte buffer all fall back to "dialout".
  if (stat(device.c_str(), &info) == 0 && info.st_gid != 0) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
      return found->gr_name;
  }
  return "dialout";
}

std::string SystemErrorText(int systemError, const std::string& device) {
  switch (systemError) {
    // The sentence names the group the device itself belongs to, so the user is told which group
    // to join.
    case EACCES:
    case EPERM:
      return "Permesso negato su " + device + ": aggiungere l'utente al gruppo " + GroupOf(device) +
             " e rientrare nella sessione";
    case EBUSY:
    // EBUSY and EWOULDBLOCK both read as the port being taken by another program; that program is
    // not named here, unlike in HeldByProgram.
    case EWOULDBLOCK:
      return "Porta in uso da un altro programma (" + device + ")";
    case ENOENT:
    case ENODEV:
    // ENOENT, ENODEV and ENXIO all mean that no device answers at that path.
    case ENXIO:
      return "Dispositivo non trovato: " + device;
    case EIO:
      return "Il dispositivo " + device + " non risponde: è stato scollegato?";
    default:
      // Any other errno gets the system's own text from strerror.
      return "Errore di sistema su " + device + ": " + std::strerror(systemError);
  }
}

std::string NetworkFailureText(DWORD error, const std::string& address) {
  switch (error) {
    case ERROR_BAD_NETPATH:
      return "Server non trovato: " + address + " (nome sconosciuto)";
    case ERROR_CONNECTION_REFUSED:
      return "Connessione rifiutata da " + address + ": il server (ser2net) è avviato?";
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

}  // namespace

Failure SystemFailure(int systemError, const std::string& device) {
  // The Win32 code comes from mapping the errno, and the raw errno is kept beside it for the
  // trace.
  return {Win32ErrorFromErrno(systemError), systemError, {}, SystemErrorText(systemError, device)};
}

Failure NoDeviceForPort(const std::string& portName) {
  return {ERROR_FILE_NOT_FOUND,
          0,
          {},
          "Dispositivo non trovato: nessun dispositivo seriale è assegnato a " + portName};
}

Failure NotASerialPort(const std::string& device) {
  return {ERROR_FILE_NOT_FOUND, 0, {}, device + " non è una porta seriale"};
}

Failure HeldByProgram(const std::string& program, int processId) {
  std::string text =
      "Porta in uso da un altro programma (" + program + ", pid " + std::to_string(processId) + ")";
  // The hint about ModemManager is added only when the command name matches exactly.
  if (program == "ModemManager")
    text += ": si può dire a ModemManager di ignorare il dispositivo (regola udev ID_MM_DEVICE_IGNORE)";
  // EBUSY is recorded although no system call failed here, so this failure carries the same codes
  // as SystemFailure's EBUSY case.
  return {Win32ErrorFromErrno(EBUSY), EBUSY, {}, text};
}

Failure LineSettingsRefused(DWORD error, const std::string& device) {
  return {error,
          0,
          {},
          device +
              " non accetta le impostazioni della linea (velocità, bit di dati, parità, bit di stop, RTS, "
              "DTR)"};
}

Failure NetworkPortUnusable(DWORD error, int systemError, const std::string& address) {
  return {error, systemError, {}, NetworkFailureText(error, address)};
}

Failure NameNotResolvedYet(const std::string& host, const std::string& address) {
  return {ERROR_NETWORK_UNREACHABLE,
          0,
          {},
          "Nome " + host + " non risolto per ora: server dei nomi non raggiungibile (" + address +
              "); riprovare"};
}

Failure RadioPasswordNeeded(const std::string& address) {
  return {ERROR_NOT_AUTHENTICATED, 0, {}, "Serve la password della radio " + address};
}

Failure RadioLoginRefused(const std::string& address) {
  return {ERROR_LOGON_FAILURE,
          0,
          {},
          "Utente o password non accettati dalla radio " + address +
              ": controllare l'utente in ports.conf e la password impostata nella radio"};
}

Failure RadioInUse(const std::string& holderName, std::uint32_t holderIpv4, const std::string& address) {
  const std::string ip = std::to_string(holderIpv4 >> 24) + '.' + std::to_string((holderIpv4 >> 16) & 0xFF) +
                         '.' + std::to_string((holderIpv4 >> 8) & 0xFF) + '.' +
                         std::to_string(holderIpv4 & 0xFF);
  return {ERROR_BUSY,
          0,
          {},
          "La radio " + address + " è in uso da un altro computer: " + holderName + " (" + ip +
              "); riprovare quando l'avrà lasciata"};
}

Failure RadioNotReady(const std::string& address) {
  return {
      ERROR_NOT_READY,
      0,
      {},
      "La radio " + address + " non è ancora pronta (il server non l'ha ancora trovata); riprovare tra poco"};
}

Failure RadioStreamRefused(const std::string& address) {
  return {ERROR_REQUEST_REFUSED,
          0,
          {},
          "La radio " + address +
              " ha rifiutato il collegamento CI-V (forse tiene ancora la sessione precedente): riprovare tra "
              "un minuto"};
}

Failure RadioNoAnswer(const std::string& address) {
  return {
      ERROR_SEM_TIMEOUT,
      0,
      {},
      "Nessuna risposta da " + address +
          ": la radio è accesa, in rete e con il controllo remoto attivo? Controllare indirizzo e porta in "
          "ports.conf"};
}

Failure ConnectionLost(int systemError, const std::string& address) {
  // Both losses report ERROR_ACCESS_DENIED whatever the errno. A systemError of 0 picks the
  // sentence for a server that closed the connection itself.
  return {ERROR_ACCESS_DENIED,
          systemError,
          {},
          systemError == 0 ? "Connessione chiusa dal server " + address
                           : "Connessione con " + address + " interrotta"};
}

Failure DeviceLost(int systemError, const std::string& device) {
  return {ERROR_ACCESS_DENIED,
          systemError,
          {},
          "Il dispositivo " + device + " non risponde: è stato scollegato?"};
}

}  // namespace varnel::posix
