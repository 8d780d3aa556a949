#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rpc/RpcCodec.h"

namespace pw::rpc {

// A message pipe to the peer: whole writes, and reads of exactly the count asked for (a read
// for more than the peer sent would wait, so the channel never asks for more than one PDU).
// Over our own SMB2 client (smb2::Smb2RpcPipe) a write is held until the first read, and the
// two go out as one FSCTL_PIPE_TRANSCEIVE whose answer serves the reads: one round trip per
// call. A pipe without a transceive costs a write, a read of each response's header and one of
// the rest.
class PipeIo {
 public:
  virtual ~PipeIo() = default;
  virtual Result Write(ByteView data) = 0;
  virtual Result ReadExact(std::uint8_t* data, std::size_t size) = 0;
  // Pipes that can send several whole messages at once and collect one whole answer message for
  // each (our own SMB2 client) say so, and the channel sends independent calls together.
  virtual bool CanExchangeMany() const { return false; }
  // True once the connection under the pipe is known to be gone.
  virtual bool Closed() { return false; }
  virtual Result ExchangeMany(const std::vector<Bytes>& /*requests*/,
                              std::vector<Bytes>* /*answers*/) {
    return kErrorNotSupported;
  }
};

// One bound DCE/RPC association over a pipe. Calls are serialised; after a transport or
// protocol failure the stream position is unknown, so every later call fails at once with the
// same code instead of reading a stranger's bytes.
class RpcChannel {
 public:
  // budget: the longest one call may take in all, however the peer paces its fragments (each
  // read is bounded by the transport's own timeout); zero for none.
  explicit RpcChannel(PipeIo& pipe, std::chrono::milliseconds budget = {})
      : m_pipe(pipe), m_budget(budget) {}

  Result Bind();
  // Sends one request and collects its response stub. WERRORs are the caller's to decode.
  Result Call(std::uint16_t opnum, ByteView stub, Bytes* response);
  // False once a call failed on the transport or the connection under the pipe is gone.
  bool Usable() {
    std::lock_guard lock(m_mutex);
    return m_broken == kErrorSuccess && !m_pipe.Closed();
  }
  // Whether CallMany saves round trips on this pipe.
  bool CanCallMany() const { return m_pipe.CanExchangeMany(); }
  // Independent calls of one operation sent together where the pipe can (else one by one), for
  // small answers that fit one fragment. Each call's own outcome (success or its FAULT) is in
  // results; a transport or protocol failure breaks the channel and is returned.
  Result CallMany(std::uint16_t opnum, const std::vector<Bytes>& stubs,
                  std::vector<std::pair<Result, Bytes>>* results);
  // The same for calls of several operations.
  struct Request {
    std::uint16_t opnum;
    Bytes stub;
  };
  Result CallMany(const std::vector<Request>& requests,
                  std::vector<std::pair<Result, Bytes>>* results);

  // Bind and calls made since construction.
  std::uint64_t Calls() const { return m_calls; }

 private:
  Result ReadPdu(Bytes* pdu);
  Result CallLocked(std::uint16_t opnum, ByteView stub, Bytes* response);
  Result Broken(Result code);

  PipeIo& m_pipe;
  std::chrono::milliseconds m_budget;
  std::mutex m_mutex;
  std::uint32_t m_nextCallId = 1;
  std::uint16_t m_maxXmit = kMaxFragment;
  bool m_bound = false;
  Result m_broken = kErrorSuccess;
  std::uint64_t m_calls = 0;
};

}  // namespace pw::rpc
