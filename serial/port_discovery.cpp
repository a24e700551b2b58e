#include "serial/port_discovery.h"

#include <cstring>
#include <new>

CStringArray g_portDisplayNames;
CStringArray g_portNames;

namespace {

// Starting sizes of the buffers that grow on ERROR_MORE_DATA.
constexpr DWORD SERIALCOMM_NAME_START_SIZE = 32;
constexpr DWORD SERIALCOMM_DATA_START_SIZE = 32;
constexpr DWORD SUBKEY_NAME_START_SIZE = 128;
constexpr DWORD TEXT_VALUE_START_SIZE = 128;
// Fixed buffers: "PORTS" and the class GUID with their terminators. A longer
// value does not fit, and so does not match.
constexpr DWORD CLASS_BUFFER_SIZE = 6;
constexpr DWORD CLASSGUID_BUFFER_SIZE = 39;

constexpr DWORD OSVERSIONINFO_SIZE = 148;
static_assert(sizeof(OSVERSIONINFOA) == OSVERSIONINFO_SIZE);

constexpr char PORTS_CLASS_NAME[] = "PORTS";
constexpr char PORTS_CLASS_GUID[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

char UpperCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool EqualsNoCase(const char* left, const char* right) {
  for (; *left != '\0' && *right != '\0'; ++left, ++right) {
    if (UpperCase(*left) != UpperCase(*right)) return false;
  }
  return *left == *right;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0' || UpperCase(*text) != UpperCase(*prefix)) return false;
  }
  return true;
}

// A value read into a buffer one byte larger than the size passed to the
// registry, so that text stored without a terminator still gets one.
char* AllocateTextBuffer(DWORD size) { return new (std::nothrow) char[static_cast<std::size_t>(size) + 1]; }

void CloseKey(HKEY& key) {
  if (key != nullptr) RegCloseKey(key);
  key = nullptr;
}

void FreeBuffer(char*& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Reads a fixed-size text value and compares it without regard to case. A
// value that is missing, unreadable or longer than the buffer does not match.
template <DWORD BUFFER_SIZE>
bool ValueEqualsNoCase(HKEY key, LPCSTR valueName, const char* expected) {
  char text[BUFFER_SIZE + 1];
  DWORD size = BUFFER_SIZE;
  if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  text[size] = '\0';
  return EqualsNoCase(text, expected);
}

bool IsPortsClassInstance(HKEY instance) {
  return ValueEqualsNoCase<CLASS_BUFFER_SIZE>(instance, "CLASS", PORTS_CLASS_NAME) ||
         ValueEqualsNoCase<CLASSGUID_BUFFER_SIZE>(instance, "CLASSGUID", PORTS_CLASS_GUID);
}

// What a device-tree walk holds: released in one place, on every path.
struct DeviceTreeWalk {
  HKEY root = nullptr;
  HKEY enumerator = nullptr;
  HKEY device = nullptr;
  HKEY instance = nullptr;
  HKEY deviceParameters = nullptr;
  char* enumeratorName = nullptr;
  char* portName = nullptr;
  char* friendlyName = nullptr;

  DeviceTreeWalk() = default;
  DeviceTreeWalk(const DeviceTreeWalk&) = delete;
  DeviceTreeWalk& operator=(const DeviceTreeWalk&) = delete;
  ~DeviceTreeWalk() {
    FreeBuffer(enumeratorName);
    FreeBuffer(portName);
    FreeBuffer(friendlyName);
    CloseKey(deviceParameters);
    CloseKey(instance);
    CloseKey(device);
    CloseKey(enumerator);
    CloseKey(root);
  }
};

// Examines the open instance key and reports it when it is a COM port of the
// Ports class. Sets `stop` when the callback asks to end the walk.
LONG ExamineInstance(DeviceTreeWalk& walk, FoundPortCallback callback, void* context, bool& stop) {
  if (!IsPortsClassInstance(walk.instance)) return ERROR_SUCCESS;

  LONG status = QueryStringValue(walk.instance, "PORTNAME", &walk.portName);
  if (status == ERROR_FILE_NOT_FOUND) {
    // Many drivers keep the port name with their parameters.
    CloseKey(walk.deviceParameters);
    if (RegOpenKeyExA(walk.instance, "DEVICE PARAMETERS", 0, KEY_READ, &walk.deviceParameters) !=
        ERROR_SUCCESS) {
      walk.deviceParameters = nullptr;
      return ERROR_SUCCESS;
    }
    status = QueryStringValue(walk.deviceParameters, "PORTNAME", &walk.portName);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return status;
  if (!StartsWithNoCase(walk.portName, "COM")) return ERROR_SUCCESS;  // LPT1 and the like

  status = QueryStringValue(walk.instance, "FRIENDLYNAME", &walk.friendlyName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  const LPCSTR friendlyName = status == ERROR_SUCCESS ? walk.friendlyName : walk.portName;

  const FoundPort port{walk.portName, friendlyName, walk.enumeratorName};
  if (callback(context, &port) == 0) stop = true;
  return ERROR_SUCCESS;
}

// The walk itself; keys are opened one at a time per level, each sibling's key
// closed before the next one is opened.
LONG WalkDeviceTree(DeviceTreeWalk& walk, LPCSTR rootPath, FoundPortCallback callback, void* context) {
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, rootPath, 0, KEY_ENUMERATE_SUB_KEYS, &walk.root);
  if (status != ERROR_SUCCESS) {
    walk.root = nullptr;
    return status;
  }
  for (DWORD enumeratorIndex = 0;; ++enumeratorIndex) {
    CloseKey(walk.enumerator);
    status = OpenSubKeyAt(walk.root, enumeratorIndex, KEY_ENUMERATE_SUB_KEYS, &walk.enumerator,
                          &walk.enumeratorName);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;

    for (DWORD deviceIndex = 0;; ++deviceIndex) {
      CloseKey(walk.device);
      status = OpenSubKeyAt(walk.enumerator, deviceIndex, KEY_ENUMERATE_SUB_KEYS, &walk.device, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return status;

      for (DWORD instanceIndex = 0;; ++instanceIndex) {
        CloseKey(walk.instance);
        status = OpenSubKeyAt(walk.device, instanceIndex, KEY_READ, &walk.instance, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;

        bool stop = false;
        status = ExamineInstance(walk, callback, context, stop);
        if (status != ERROR_SUCCESS) return status;
        if (stop) return ERROR_SUCCESS;
      }
    }
  }
}

// The serial-port map's buffers and key, released in one place on every path.
struct SerialCommScan {
  HKEY key = nullptr;
  char* valueName = nullptr;
  char* valueData = nullptr;

  SerialCommScan() = default;
  SerialCommScan(const SerialCommScan&) = delete;
  SerialCommScan& operator=(const SerialCommScan&) = delete;
  ~SerialCommScan() {
    FreeBuffer(valueName);
    FreeBuffer(valueData);
    CloseKey(key);
  }
};

LONG ScanSerialCommValues(SerialCommScan& scan, FoundPortCallback callback, void* context) {
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &scan.key);
  if (status != ERROR_SUCCESS) {
    scan.key = nullptr;
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;  // no serial port map: no ports
  }
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = SERIALCOMM_NAME_START_SIZE;
    DWORD dataSize = SERIALCOMM_DATA_START_SIZE;
    while (true) {
      FreeBuffer(scan.valueName);
      FreeBuffer(scan.valueData);
      scan.valueName = new (std::nothrow) char[nameSize];
      scan.valueData = AllocateTextBuffer(dataSize);
      if (scan.valueName == nullptr || scan.valueData == nullptr) return ERROR_NOT_ENOUGH_MEMORY;

      status = RegEnumValueA(scan.key, index, scan.valueName, &nameSize, nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(scan.valueData), &dataSize);
      if (status != ERROR_MORE_DATA) break;
      nameSize = nameSize * 2 + 2;  // the data size is left as the size the registry needs
    }
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;

    scan.valueData[dataSize] = '\0';
    const FoundPort port{scan.valueData, scan.valueData, ""};
    if (callback(context, &port) == 0) return ERROR_SUCCESS;
  }
}

BOOL SucceedOrSetLastError(LONG status) {
  if (status == ERROR_SUCCESS) return TRUE;
  SetLastError(static_cast<DWORD>(status));
  return FALSE;
}

}  // namespace

BOOL EnumerateSerialPorts() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = OSVERSIONINFO_SIZE;
  GetVersionExA(&version);  // a failure leaves the record zeroed: platform 0, handled below

  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return ScanDeviceTree("ENUM");
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (version.dwMajorVersion == 4) return ScanSerialCommMap();
    if (version.dwMajorVersion >= 5) return ScanDeviceTree("SYSTEM\\CURRENTCONTROLSET\\ENUM");
  }
  SetLastError(ERROR_OLD_WIN_VERSION);
  return FALSE;
}

int AddFoundPort(void* /*context*/, const FoundPort* port) {
  CString text;
  text.Format("%s - %s ", port->portName, port->friendlyName);
  g_portDisplayNames.Add(text);
  text.Format("%s", port->portName);
  g_portNames.Add(text);
  return 1;
}

BOOL ScanSerialCommMap(FoundPortCallback callback, void* context) {
  LONG status;
  {
    SerialCommScan scan;
    status = ScanSerialCommValues(scan, callback, context);
  }
  return SucceedOrSetLastError(status);
}

BOOL ScanDeviceTree(LPCSTR rootPath, FoundPortCallback callback, void* context) {
  LONG status;
  {
    DeviceTreeWalk walk;
    status = WalkDeviceTree(walk, rootPath, callback, context);
  }
  return SucceedOrSetLastError(status);
}

LONG OpenSubKeyAt(HKEY parent, DWORD index, REGSAM access, HKEY* opened, char** nameBuffer) {
  char* ownBuffer = nullptr;
  char*& name = nameBuffer != nullptr ? *nameBuffer : ownBuffer;
  DWORD nameSize = SUBKEY_NAME_START_SIZE;
  LONG status;
  while (true) {
    FreeBuffer(name);
    name = new (std::nothrow) char[nameSize];
    if (name == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    FILETIME lastWriteTime;
    status = RegEnumKeyExA(parent, index, name, &nameSize, nullptr, nullptr, nullptr, &lastWriteTime);
    if (status != ERROR_MORE_DATA) break;
    nameSize = nameSize * 2 + 2;
  }
  if (status == ERROR_SUCCESS) status = RegOpenKeyExA(parent, name, 0, access, opened);
  FreeBuffer(ownBuffer);
  return status;
}

LONG QueryStringValue(HKEY key, LPCSTR valueName, char** buffer) {
  DWORD size = TEXT_VALUE_START_SIZE;
  LONG status;
  while (true) {
    FreeBuffer(*buffer);
    *buffer = AllocateTextBuffer(size);
    if (*buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    status = RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(*buffer), &size);
    if (status != ERROR_MORE_DATA) break;
  }
  // Never read past what was returned, terminator or not.
  (*buffer)[status == ERROR_SUCCESS ? size : 0] = '\0';
  return status;
}
