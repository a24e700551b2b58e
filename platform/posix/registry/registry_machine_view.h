// HKEY_LOCAL_MACHINE: a read-only view of the serial ports this machine has,
// laid out where Windows keeps them:
//
//   SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance>
//       "Class"="Ports"  "ClassGUID"="{4D36E978-...}"  "FriendlyName"="..."
//       "PortName"="COMn"  (USB devices: in the subkey "Device Parameters")
//   HARDWARE\DEVICEMAP\SERIALCOMM
//       "\Device\<device>"="COMn"
//
// Tests can put a fixture file (REGEDIT4, keys under HKEY_LOCAL_MACHINE) in
// place of the live view; in a fixture, the line kAccessDeniedMarker right
// after a key's header makes that key refuse to open.
#pragma once

#include <filesystem>
#include <memory>

#include "ports/port_map.h"
#include "registry/registry_tree.h"

namespace varnel::posix {

// The tree that keys opened from HKEY_LOCAL_MACHINE now see: the fixture when
// one is set, otherwise the port map as it is now. A walk keeps its snapshot,
// so ports that come or go meanwhile do not shift its indexes.
std::shared_ptr<const RegistryKey> MachineRegistrySnapshot();

// The view of one port map.
std::unique_ptr<RegistryKey> BuildMachineRegistry(const PortMap& map);

// Replaces the live view by the fixture file; false (and no change) when the
// file cannot be read or parsed.
bool SetMachineRegistryFixture(const std::filesystem::path& file);
void ClearMachineRegistryFixture();

}  // namespace varnel::posix
