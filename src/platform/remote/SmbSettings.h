#pragma once
#include <cstdint>

namespace pw {

// Process-wide settings of the SMB backend; set them before connecting.
struct SmbSettings {
  int timeoutMs = 20000;  // the longest any one network operation may wait
  int port = 0;           // 0 = default 445
};

void ConfigureSmb(const SmbSettings& settings);
SmbSettings CurrentSmbSettings();

// What the backend has sent so far in this process, for measurements: DCE/RPC calls (bind
// included) and pipe writes and reads, each of which is one SMB round trip (on our own client a
// write is the transceive that also brings the answer).
struct SmbCounters {
  std::uint64_t rpcCalls = 0;
  std::uint64_t pipeWrites = 0;
  std::uint64_t pipeReads = 0;
};
SmbCounters ReadSmbCounters();

}  // namespace pw
