// Serial port discovery: the serial ports the system has registered, each with
// a name fit for display, read from the registry below HKEY_LOCAL_MACHINE. It
// only reads; it never writes the registry and never opens a port.
#pragma once

#include "framework/core/string.h"
#include "platform/win32.h"

// One port as a scan reports it. The texts belong to the scan: a callback may
// read them only during the call and copies what it keeps.
struct FoundPort {
  LPCSTR portName;        // as the registry gives it, e.g. "COM3"
  LPCSTR friendlyName;    // the text to show beside the port name
  LPCSTR enumeratorName;  // device tree: the enumerator key the port was found below; serial-port map: ""
};

// Nonzero lets the scan go on; zero ends it at once, and the scan then counts
// as successful.
using FoundPortCallback = int (*)(void* context, const FoundPort* port);

// Filled by AddFoundPort, one entry each per port: entry i of one belongs to
// entry i of the other. "COM3 - <friendly name> " and "COM3".
extern CStringArray g_portDisplayNames;
extern CStringArray g_portNames;

// Runs the scan that fits the Windows version: the device tree under "ENUM" on
// the 95 family, the serial-port map on NT 4, the device tree under
// "SYSTEM\CURRENTCONTROLSET\ENUM" on NT 5 and later; anything else fails with
// ERROR_OLD_WIN_VERSION. Ports go to AddFoundPort. FALSE on failure, with the
// reason in the last error; ports reported before a failure stay reported.
BOOL EnumerateSerialPorts();

// Records a port in g_portDisplayNames and g_portNames. Always 1.
int AddFoundPort(void* context, const FoundPort* port);

// Reports every value of HARDWARE\DEVICEMAP\SERIALCOMM (its data is the port
// name and the friendly name). A missing key is a success with no port.
BOOL ScanSerialCommMap(FoundPortCallback callback = AddFoundPort, void* context = nullptr);

// Walks <rootPath>\<enumerator>\<device>\<instance> below HKEY_LOCAL_MACHINE
// and reports every instance of the Ports class whose port name begins "COM".
// Any key that cannot be enumerated or opened ends the whole walk as a failure.
BOOL ScanDeviceTree(LPCSTR rootPath, FoundPortCallback callback = AddFoundPort, void* context = nullptr);

// Opens the index-th subkey of `parent` with `access`. With a name buffer, the
// caller's buffer is replaced by one holding the subkey's name (the caller
// frees it with delete[]). Returns the Win32 error code.
LONG OpenSubKeyAt(HKEY parent, DWORD index, REGSAM access, HKEY* opened, char** nameBuffer);

// Reads a value as text into a new buffer that replaces the caller's (which
// the caller frees with delete[], also after an error). The text is always
// terminated, also when the value was stored without a terminator. Returns the
// Win32 error code.
LONG QueryStringValue(HKEY key, LPCSTR valueName, char** buffer);
