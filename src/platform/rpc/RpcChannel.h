#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rpc/MessagePipe.h"
#include "platform/rpc/RpcPdu.h"

namespace pw::rpc {

// One bound DCE/RPC association over a message pipe. A call's request goes out as one message
// whose answer brings the first response fragment; further fragments are read from the pipe.
// Calls are serialised; after a transport or protocol failure the pipe's position is unknown,
// so every later call fails at once with the same code instead of reading a stranger's bytes.
class RpcChannel {
 public:
  // How long to wait for the peer is the transport's business: it measures silence, so a long
  // answer that comes slowly but steadily is waited for, and the fragment cap ends one that
  // never ends.
  explicit RpcChannel(MessagePipe& pipe) : m_pipe(pipe) {}

  Result Bind(const SyntaxId& interface);
  // Sends one request and collects its response stub. WERRORs are the caller's to decode.
  Result Call(std::uint16_t opnum, ByteView stub, Bytes* response);
  // False once a call failed on the transport or the connection under the pipe is gone.
  bool Usable() {
    std::lock_guard lock(m_mutex);
    return m_broken == kErrorSuccess && !m_pipe.Closed();
  }
  // Whether CallMany saves round trips on this pipe.
  bool CanCallMany() const { return m_pipe.SendsTogether(); }
  // Independent calls sent together where the pipe can (else one by one), for small answers
  // that fit one fragment. Each call's own outcome (success or its FAULT) is in results; a
  // transport or protocol failure breaks the channel and is returned.
  struct Request {
    std::uint16_t opnum;
    Bytes stub;
  };
  Result CallMany(const std::vector<Request>& requests,
                  std::vector<std::pair<Result, Bytes>>* results);
  // The same for calls of one operation.
  Result CallMany(std::uint16_t opnum, const std::vector<Bytes>& stubs,
                  std::vector<std::pair<Result, Bytes>>* results);

  // Bind and calls made since construction.
  std::uint64_t Calls() const { return m_calls.load(); }

 private:
  // The next whole PDU from the answer at hand, reading further messages while it is short.
  Result NextPdu(Bytes* pdu);
  Result Exchange(const Bytes& request);
  Result CallLocked(std::uint16_t opnum, ByteView stub, Bytes* response);
  Result Broken(Result code);

  MessagePipe& m_pipe;
  std::mutex m_mutex;
  std::uint32_t m_nextCallId = 1;
  std::uint16_t m_maxXmit = kMaxFragment;
  bool m_bound = false;
  Result m_broken = kErrorSuccess;
  std::atomic<std::uint64_t> m_calls{0};  // read by measurements on other threads
  Bytes m_received;                       // what the pipe gave and no PDU has taken yet
  std::size_t m_used = 0;
};

}  // namespace pw::rpc
