#pragma once
#include <memory>
#include <string>

#include "platform/NetworkService.h"
#include "platform/RegistryService.h"

namespace pw {

// Factories of the real backends; each lives in its own folder under platform/.

// platform/wine: the local computer's registry, i.e. the Wine prefix ($WINEPREFIX, else ~/.wine).
std::unique_ptr<RegistryService> CreateLocalRegistry();

// platform/hive: an offline SOFTWARE hive file presented as HKEY_LOCAL_MACHINE (its root key
// appears as the "SOFTWARE" subkey). ConnectRegistry accepts any machine name.
std::unique_ptr<RegistryService> CreateHiveRegistry(const std::string& hivePath);

// platform/smb: the process-wide table of ipc$ sessions (the platform's connection table) ...
NetworkService& SmbConnections();
// ... and the remote registry over the \winreg pipe of the session made for a machine.
std::unique_ptr<RegistryService> CreateRemoteRegistry();

}  // namespace pw
