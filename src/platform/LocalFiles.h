#pragma once
// The files of targets this computer reaches by itself: the local computer's (on Linux the Wine
// prefix's drives, through its dosdevices folder; on Windows the system's own paths, and remote
// computers' through their administrative shares on the system's connection) and an offline
// Windows volume's (--system-root).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/TargetFiles.h"

namespace pw {

// "" machine name: the local computer. On Windows other names reach \\HOST\C$\...; elsewhere
// they are not reachable through this service.
std::unique_ptr<TargetFileService> CreateLocalFiles();

#ifndef _WIN32
// The drives of the Wine prefix at prefix (dosdevices\c: and the rest).
std::unique_ptr<TargetFileService> CreateWinePrefixFiles(const std::string& prefix);
#endif

// The mounted volume that C: stands for, for any machine name; none: every file is "not read:
// no system root given".
std::unique_ptr<TargetFileService> CreateSystemRootFiles(const std::optional<std::string>& root);

// The reason of a file too large to read: "larger than N bytes".
inline std::string TooLargeReason(std::uint64_t maxBytes) {
  return "larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace pw
