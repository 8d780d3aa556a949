#pragma once
// The RPC channel's message pipe over our SMB2 client: the link between rpc and smb2. Calls are
// serialised; after Shutdown every call fails instead of reaching a closed connection; the
// client's own failure codes become the ones an RPC transport gives.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rpc/MessagePipe.h"
#include "platform/smb2/Smb2Client.h"

namespace pw {

class Smb2Pipe final : public rpc::MessagePipe {
 public:
  // client: connected, with its pipe open.
  explicit Smb2Pipe(std::shared_ptr<smb2::Smb2Client> client) : m_client(std::move(client)) {}
  Result Transceive(ByteView request, Bytes* answer) override;
  Result Read(Bytes* answer) override;
  bool SendsTogether() const override { return true; }
  Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) override;
  bool Closed() override;
  // Logs off and closes the connection; calls from then on fail.
  void Shutdown();

 private:
  std::mutex m_mutex;
  std::shared_ptr<smb2::Smb2Client> m_client;
};

// What a failure of our SMB2 client means to its caller: the two codes of its own become those
// of a broken RPC transport; the system's codes pass as they are.
Result MapPipeResult(Result code);

}  // namespace pw
