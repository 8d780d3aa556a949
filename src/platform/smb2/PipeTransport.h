#pragma once
// What the DCE/RPC layer needs from a named-pipe transport: one exchange per call. A response
// longer than one pipe message (a multi-fragment RPC answer) continues with Read.
#include "platform/ResultCodes.h"
#include "platform/smb2/Bytes.h"

namespace pw::smb2 {

class PipeTransport {
 public:
  virtual ~PipeTransport() = default;
  // Writes one message and returns the pipe's answer to it, in one round trip when it fits.
  virtual Result Transceive(ByteView request, Bytes* response) = 0;
  // The next message waiting in the pipe.
  virtual Result Read(Bytes* response) = 0;
};

}  // namespace pw::smb2
