#pragma once
// What the RPC channel needs from a transport: a message-mode named pipe where a request and
// its answer are one exchange (FSCTL_PIPE_TRANSCEIVE on SMB2), so a call costs one round trip.
#include <vector>

#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"

namespace pw::rpc {

class MessagePipe {
 public:
  virtual ~MessagePipe() = default;
  // Writes one message and returns the pipe's answer to it.
  virtual Result Transceive(ByteView request, Bytes* answer) = 0;
  // The next message waiting in the pipe: the rest of an answer of several fragments.
  virtual Result Read(Bytes* answer) = 0;
  // Transports that can send several requests without waiting for each answer (our SMB2 client:
  // as many as its credits allow per flight) say so, and take them all at once here, each
  // answered by one whole message, in request order.
  virtual bool SendsTogether() const { return false; }
  virtual Result TransceiveMany(const std::vector<Bytes>& /*requests*/,
                                std::vector<Bytes>* /*answers*/) {
    return kErrorNotSupported;
  }
  // True once the connection under the pipe is known to be gone.
  virtual bool Closed() { return false; }
};

}  // namespace pw::rpc
