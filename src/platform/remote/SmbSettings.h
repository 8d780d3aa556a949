#pragma once
#include <cstdint>

namespace pw {

// How a connection table reaches machines; each session keeps the settings it was opened with.
struct SmbSettings {
  int timeoutMs = 20000;  // the longest any one network operation may wait
  int port = 0;           // 0 = default 445
};

}  // namespace pw
