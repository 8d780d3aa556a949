#pragma once
#include <string>
#include <vector>

#include "cli/ScanCommand.h"

namespace pw {

// plugwarden-scan's run on this system's services, the same on every system: the platform's
// registry, network client, message texts and hive reader, its password sources, and network
// targets scanned in threads. Each system's main gives io the console and files its own way
// (writers, terminals, colour, removing the temporary file when interrupted) and ends the
// process with the status returned.
int RunProgram(const std::vector<std::string>& args, CommandIo io);

}  // namespace pw
