#pragma once
#include <string>

namespace pw {

// Where the local computer's Windows registry lives on this platform: the Wine prefix
// ($WINEPREFIX, else ~/.wine). The folder need not exist.
std::string LocalRegistryLocation();

}  // namespace pw
