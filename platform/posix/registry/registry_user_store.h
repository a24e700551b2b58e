// HKEY_CURRENT_USER: one REGEDIT4 text file in the user's configuration folder.
//
// Every change re-reads the file under an exclusive lock, applies itself and
// replaces the file atomically (temporary file, fsync, rename, fsync of the
// folder): a crash leaves the old or the new file, and two programs changing
// the profile at once keep each other's changes. A file that cannot be parsed
// is renamed to user-registry.reg.corrupt-<time> (kept, never overwritten) and
// the profile starts empty.
#pragma once

#include <filesystem>
#include <functional>

#include "config/config_file.h"
#include "registry/registry_tree.h"

namespace varnel::posix {

// <config>/user-registry.reg
std::filesystem::path UserRegistryFile();

// Calls `read` with the profile as the file holds it now (parsed again only
// when the file has changed).
void ReadUserRegistry(const std::function<void(const RegistryKey& root)>& read);

// Calls `change` on the profile as the file holds it, under the file lock, and
// writes the file when `change` succeeds (returns ERROR_SUCCESS) and sets
// `changed`. Returns what `change` returned, or the error that kept the file
// from being read or written.
using UserRegistryChange = std::function<DWORD(RegistryKey& root, bool& changed)>;
DWORD ChangeUserRegistry(const UserRegistryChange& change);

// For tests that stop a writer at a chosen moment of a file replacement.
using UserRegistryWriteStage = FileReplaceStage;
void SetUserRegistryWriteHook(FileReplaceObserver hook);

}  // namespace varnel::posix
