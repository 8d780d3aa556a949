/*
 * Runs an SMB2 connection's state machine over a non-blocking TCP socket. Connect parses a numeric
 * address, connects within the timeout, then starts the connection and drives it to Ready. Each
 * later call starts one operation on the connection and drives it back to Ready. Drive is the one
 * loop that moves bytes: it polls for input, and for output while any is pending, and hands
 * received bytes to the connection. Transport and protocol failures go through Broken, which
 * records the first error and closes the socket, so the calls that start operations return that
 * error until Connect runs again.
 */
#include "platform/smb2/Smb2Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/TextEncoding.h"

namespace pw::smb2 {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero so that poll gets 0 (check once and return) instead of a negative timeout, which
// poll takes to mean wait forever.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Only a timeout keeps its own code. Every other connect failure is reported as an unreachable
// path.
Result MapConnectErrno(int error) {
  switch (error) {
    case ETIMEDOUT:
      return kErrorTimeout;
    default:  // refused, unreachable, no route, address not available
      return kErrorBadNetPath;
  }
}

}  // namespace

Smb2Client::~Smb2Client() { Disconnect(); }

// Zero before the first Connect, since there is no connection yet to count flights on.
std::uint64_t Smb2Client::RoundTrips() const { return m_connection ? m_connection->Flights() : 0; }

// Keeps the first error, so a later failure, such as one during Disconnect's logoff, does not hide
// the original cause. The connection object is kept, so its Error and counters stay readable; only
// the socket is closed.
Result Smb2Client::Broken(Result code) {
  if (m_broken == kErrorSuccess) m_broken = code;
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  return m_broken;
}

// Any earlier session is logged off and closed, and the recorded error is cleared, so the same
// client can connect again.
Result Smb2Client::Connect(const ClientSettings& settings, NtlmIdentity identity) {
  Disconnect();
  m_broken = kErrorSuccess;
  m_timeout = settings.timeout;
  ConnectionOptions options = settings.connection;
  // With no server name configured, the address text itself names the server, converted to UTF-16.
  if (options.server.empty()) options.server = Utf8ToUtf16(settings.address);
  options.kdcTimeout = settings.timeout;
  // The name goes into the tree path: nothing in it may add a component.
  for (char16_t c : options.server) {
    // Control characters below 0x20 are refused as well. No socket exists yet, so the error is
    // stored directly instead of going through Broken.
    if (c == u'\\' || c == u'/' || c < 0x20) return m_broken = kErrorBadNetPath;
  }
  m_connection = std::make_unique<Smb2Connection>(options, std::move(identity));

  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  const auto port = htons(static_cast<std::uint16_t>(settings.port));
  // Only numeric literals are accepted. IPv4 is tried first, then IPv6, and a host name falls
  // through to kErrorBadNetPath.
  if (inet_pton(AF_INET, settings.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, settings.address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    length = sizeof *v6;
  } else {
    return m_broken = kErrorBadNetPath;
  }
  // The socket is non-blocking from the start, so connect and every later send and recv are
  // bounded by poll's timeout.
  m_fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return Broken(kErrorNotEnoughMemory);
  int one = 1;
  // Each flight waits for its answers, so Nagle's delay would only add latency. A failure to set
  // the option is ignored.
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto deadline = Clock::now() + m_timeout;
  // A non-blocking connect normally fails with EINPROGRESS. Completion is then awaited by polling
  // for writability, and after EINTR the poll is retried with whatever time remains.
  if (connect(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) return Broken(MapConnectErrno(errno));
    for (;;) {
      pollfd p{m_fd, POLLOUT, 0};
      int r = poll(&p, 1, Remaining(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return Broken(kErrorTimeout);
      if (r < 0) return Broken(kErrorBadNetPath);
      break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only means the attempt has finished. SO_ERROR tells whether it succeeded; for
    // example, ECONNREFUSED becomes kErrorBadNetPath.
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return Broken(MapConnectErrno(error));
  }
  // Drive then runs the connection's opening exchanges until it reports Ready, or fails with the
  // connection's own error.
  m_connection->Start();
  return Drive(Smb2Connection::Phase::Ready);
}

Result Smb2Client::Drive(Smb2Connection::Phase until) {
  // A broken client reports its recorded error. A closed socket with no recorded error reads as a
  // lost connection.
  if (m_fd < 0) return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  Smb2Connection& c = *m_connection;
  // The timeout measures silence: it starts again with every answer that arrives whole, so a
  // server that answers a flight's calls slowly but steadily is waited for, as it would be for
  // the same calls sent one by one. Bytes that do not complete an answer do not count, so a peer
  // that trickles them cannot hold us longer than a silent one.
  auto deadline = Clock::now() + m_timeout;
  std::uint64_t answers = c.Answers();
  std::uint8_t buffer[16384];
  while (c.CurrentPhase() != until) {
    if (c.CurrentPhase() == Smb2Connection::Phase::Failed) return Broken(c.Error());
    ByteView out = c.Output();
    // With nothing to send and nothing awaited, the state machine cannot move, so this fails at
    // once instead of waiting out the timeout.
    if (out.empty() && !c.Busy()) return Broken(kProtocolError);
    // POLLOUT is asked for only while output is pending. Otherwise poll would wake at once on
    // every pass.
    pollfd p{m_fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    int r = poll(&p, 1, Remaining(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Broken(kConnectionLost);
    if (r == 0) return Broken(kErrorTimeout);
    if (p.revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A partial
      // send advances the connection's output by the count actually sent.
      ssize_t n = send(m_fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Broken(kConnectionLost);
      if (n > 0) c.OutputSent(static_cast<std::size_t>(n));
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      // On end of stream or a hard receive error, the connection is told that input has closed, so
      // its Error describes the loss before the client breaks with it.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        c.InputClosed();
        return Broken(c.Error());
      }
      if (n > 0) {
        if (c.Input(ByteView(buffer, static_cast<std::size_t>(n))) != kErrorSuccess) {
          return Broken(c.Error());
        }
        // The deadline restarts only when the count of whole answers changes, not for every chunk
        // of bytes received.
        if (c.Answers() != answers) {
          answers = c.Answers();
          deadline = Clock::now() + m_timeout;
        }
      }
    }
  }
  return kErrorSuccess;
}

Result Smb2Client::OpenPipe(const std::u16string& name, FileId* file) {
  if (!m_connection || m_broken != kErrorSuccess) {
    return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  }
  if (Result r = m_connection->StartOpenPipe(name); r != kErrorSuccess) return Broken(r);
  if (Result r = Drive(Smb2Connection::Phase::Ready); r != kErrorSuccess) return r;
  // The pipe's own status is returned without Broken, so a refused open leaves the connection
  // usable.
  if (Result r = m_connection->PipeResult(); r != kErrorSuccess) return r;
  *file = m_connection->CurrentPipe();
  return kErrorSuccess;
}

Result Smb2Client::ClosePipe(const FileId& file) {
  if (!m_connection || m_broken != kErrorSuccess) {
    return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  }
  if (Result r = m_connection->StartClosePipe(file); r != kErrorSuccess) {
    // kErrorInvalidParameter from the start step is returned without breaking the client. Any
    // other start failure breaks it.
    return r == kErrorInvalidParameter ? r : Broken(r);
  }
  if (Result r = Drive(Smb2Connection::Phase::Ready); r != kErrorSuccess) return r;
  return m_connection->PipeResult();
}

void Smb2Client::UsePipe(const FileId& file) {
  if (m_connection) m_connection->UsePipe(file);
}

Result Smb2Client::Transceive(ByteView request, Bytes* response) {
  if (!m_connection || m_broken != kErrorSuccess) {
    return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  }
  if (Result r = m_connection->StartTransceive(request); r != kErrorSuccess) return Broken(r);
  if (Result r = Drive(Smb2Connection::Phase::Ready); r != kErrorSuccess) return r;
  *response = m_connection->Response();
  return kErrorSuccess;
}

Result Smb2Client::Read(Bytes* response) {
  if (!m_connection || m_broken != kErrorSuccess) {
    return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  }
  if (Result r = m_connection->StartRead(); r != kErrorSuccess) return Broken(r);
  if (Result r = Drive(Smb2Connection::Phase::Ready); r != kErrorSuccess) return r;
  *response = m_connection->Response();
  return kErrorSuccess;
}

Result Smb2Client::TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) {
  if (!m_connection || m_broken != kErrorSuccess) {
    return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  }
  answers->clear();
  std::size_t done = 0;
  while (done < requests.size()) {
    // Each flight takes at most what BatchRoom allows. For example, 10 requests with a room of 4
    // each time go as flights of 4, 4 and 2, and the answers are appended in request order.
    const std::size_t room = std::min(m_connection->BatchRoom(), requests.size() - done);
    // With zero room the loop could never advance, so the client breaks instead.
    if (room == 0) return Broken(kProtocolError);  // no credit left to ask with
    std::vector<Bytes> flight(requests.begin() + static_cast<std::ptrdiff_t>(done),
                              requests.begin() + static_cast<std::ptrdiff_t>(done + room));
    if (Result r = m_connection->StartTransceiveBatch(flight); r != kErrorSuccess) {
      return Broken(r);
    }
    if (Result r = Drive(Smb2Connection::Phase::Ready); r != kErrorSuccess) return r;
    const std::vector<Bytes>& got = m_connection->BatchAnswers();
    answers->insert(answers->end(), got.begin(), got.end());
    done += room;
  }
  return kErrorSuccess;
}

Result Smb2Client::Exchange(const std::vector<smb2::Exchange>& requests,
                            std::vector<ExchangeAnswer>* answers) {
  if (!m_connection || m_broken != kErrorSuccess) {
    return m_broken != kErrorSuccess ? m_broken : kConnectionLost;
  }
  if (Result r = m_connection->StartExchange(requests); r != kErrorSuccess) {
    return r == kErrorInvalidParameter ? r : Broken(r);
  }
  if (Result r = Drive(Smb2Connection::Phase::Ready); r != kErrorSuccess) return r;
  *answers = m_connection->ExchangeAnswers();
  return kErrorSuccess;
}

Result Smb2Client::Disconnect() {
  Result result = kErrorSuccess;
  // Logoff is tried only from Ready on a live socket; in any other state the socket is just
  // closed. Drive may break the client during logoff, which closes the socket before the check
  // below.
  if (m_fd >= 0 && m_connection && m_connection->CurrentPhase() == Smb2Connection::Phase::Ready) {
    m_connection->StartShutdown();
    result = Drive(Smb2Connection::Phase::Done);
  }
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  return result;
}

}  // namespace pw::smb2
