#pragma once
// The server's side of a pipe from a recorded byte stream: each exchange or read answers with
// the next PDU (by the frag_length of its header), so a recording of whole PDUs replays as the
// messages a server sends. What is left when the stream runs out is the last message; after
// that the peer is gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/rpc/MessagePipe.h"

namespace pw::rpc {

class RecordedPipe final : public MessagePipe {
 public:
  explicit RecordedPipe(ByteView stream) : m_stream(stream) {}
  Result Transceive(ByteView, Bytes* answer) override { return Next(answer); }
  Result Read(Bytes* answer) override { return Next(answer); }

 private:
  Result Next(Bytes* answer) {
    if (m_pos == m_stream.size()) return kRpcServerUnavailable;
    const ByteView rest = m_stream.subspan(m_pos);
    std::size_t size = rest.size();
    if (rest.size() >= 10) size = std::min<std::size_t>(size, rest[8] | rest[9] << 8);
    if (size == 0) size = rest.size();
    answer->assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
    m_pos += size;
    return kErrorSuccess;
  }
  ByteView m_stream;
  std::size_t m_pos = 0;
};

}  // namespace pw::rpc
