#pragma once
// The RPC channel's message pipe over our SMB2 client: the link between rpc and smb2. Calls are
// serialised; after Shutdown or Close every call fails instead of reaching a closed pipe; the
// client's own failure codes become the ones an RPC transport gives.
#include <functional>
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
  // Shutdown of any of them closes the connection under all. Failures are the client's own
  // codes: what a missing or refused pipe means depends on which pipe it is.
  Result OpenSibling(const std::u16string& name, std::shared_ptr<Smb2Pipe>* pipe);
  Result Transceive(ByteView request, Bytes* answer) override;
  Result Read(Bytes* answer) override;
  bool SendsTogether() const override { return true; }
  Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) override;
  bool Closed() override;
  // Closes this pipe on the server (one round trip) while the connection stands; once it is
  // shut down its logoff has closed the pipe already. Calls on this pipe fail from then on.
  void Close();
  // Logs off and closes the connection; calls from then on fail.
  void Shutdown();
  // Runs `use` with the connection under this pipe, taking turns with the pipes' calls (for
  // other traffic of the same login, such as a disk share's files); kErrorPipeNotConnected
  // once the connection is shut down.
  Result UseConnection(const std::function<Result(smb2::Smb2Client&)>& use);
  // Round trips the connection under this pipe has taken (up to its shutdown).
  std::uint64_t RoundTrips();

 private:
  struct Line {
    std::mutex mutex;
    std::shared_ptr<smb2::Smb2Client> client;  // null once shut down
    std::uint64_t roundTrips = 0;              // taken before the shutdown
  };
  Smb2Pipe(std::shared_ptr<Line> line, const smb2::FileId& file)
      : m_line(std::move(line)), m_file(file) {}
  // The client with this pipe selected, under the line's lock; null once shut down or closed.
  smb2::Smb2Client* Select();

  std::shared_ptr<Line> m_line;
  smb2::FileId m_file{};
  bool m_closed = false;  // under the line's lock
};

}  // namespace pw
