#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/RegistryService.h"

namespace pw {

// Factories of this platform's real backends. A platform that lacks one returns null from it.

// The local computer's registry (on Linux the Wine prefix: $WINEPREFIX, else ~/.wine).
std::unique_ptr<RegistryService> CreateLocalRegistry();

// An offline SOFTWARE hive file presented as HKEY_LOCAL_MACHINE (its root key
// appears as the "SOFTWARE" subkey), and users' hive files (NTUSER.DAT) as HKEY_USERS.
// ConnectRegistry accepts any machine name.
std::unique_ptr<RegistryService> CreateHiveRegistry(const std::string& hivePath,
                                                    const std::vector<std::string>& userHives = {});

}  // namespace pw
