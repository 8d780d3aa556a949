#pragma once
// The RPC channel's message pipe over our SMB2 client: the link between rpc and smb2. Calls are
// serialised; after Shutdown every call fails instead of reaching a closed connection; the
// client's own failure codes become the ones an RPC transport gives.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rpc/MessagePipe.h"
#include "platform/smb2/Smb2Client.h"

namespace pw {

class Smb2Pipe final : public rpc::MessagePipe {
 public:
  // client: connected; the pipe it opened at login (if any) is this one.
  explicit Smb2Pipe(std::shared_ptr<smb2::Smb2Client> client);
  // Opens another named pipe on the same login. The pipes of one connection take turns on it;
  // Shutdown of any of them closes the connection under all.
  Result OpenSibling(const std::u16string& name, std::shared_ptr<Smb2Pipe>* pipe);
  Result Transceive(ByteView request, Bytes* answer) override;
  Result Read(Bytes* answer) override;
  bool SendsTogether() const override { return true; }
  Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) override;
  bool Closed() override;
  // Logs off and closes the connection; calls from then on fail.
  void Shutdown();

 private:
  struct Line {
    std::mutex mutex;
    std::shared_ptr<smb2::Smb2Client> client;  // null once shut down
  };
  Smb2Pipe(std::shared_ptr<Line> line, const smb2::FileId& file)
      : m_line(std::move(line)), m_file(file) {}
  // The client with this pipe selected, under the line's lock; null once shut down.
  smb2::Smb2Client* Select();

  std::shared_ptr<Line> m_line;
  smb2::FileId m_file{};
};

// What a failure of our SMB2 client means to its caller: the two codes of its own become those
// of a broken RPC transport; the system's codes pass as they are.
Result MapPipeResult(Result code);

}  // namespace pw
