#pragma once
// What the DCE/RPC layer needs from a named-pipe transport: one exchange per call. A response
// longer than one pipe message (a multi-fragment RPC answer) continues with Read.
#include <vector>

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
  // Several exchanges sent without waiting for each answer, for requests whose answers fit one
  // message each; answers in request order. The plain form goes one by one.
  virtual Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) {
    answers->assign(requests.size(), Bytes());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (Result r = Transceive(requests[i], &(*answers)[i]); r != kErrorSuccess) return r;
    }
    return kErrorSuccess;
  }
};

}  // namespace pw::smb2
