#pragma once
#include <atomic>
#include <cstdint>

namespace pw {

// How a connection table reaches machines; each session keeps the settings it was opened with.
struct SmbSettings {
  int timeoutMs = 20000;  // the longest any one network operation may wait
  int port = 0;           // 0 = default 445
};

// What the backend has sent so far in this process, for measurements: DCE/RPC calls (bind
// included) and pipe exchanges and reads, each of which is one SMB round trip (a batch of
// exchanges counts each of its requests).
struct SmbCounters {
  std::uint64_t rpcCalls = 0;
  std::uint64_t pipeWrites = 0;
  std::uint64_t pipeReads = 0;
};
SmbCounters ReadSmbCounters();
// Counts DCE/RPC calls for ReadSmbCounters.
std::atomic<std::uint64_t>& RpcCallCounter();

}  // namespace pw
