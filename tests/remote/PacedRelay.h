#pragma once
// A loopback relay in front of a real SMB server that plays a slow Windows server, whose pace no
// Samba shows: Samba answers a flight of pipelined requests at once, a busy Windows server one
// call after another. The relay holds the server's answers so that those of one flight reach
// the client `gap` apart (the first at once, as does a lone call's answer), or stops passing
// them on partway through a flight, as a server that goes silent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

class PacedRelay {
 public:
  struct Pace {
    std::chrono::milliseconds gap{0};  // between the answers of one flight
    // Answers passed on within one flight before the server falls silent for good; 0: never.
    int silentAfter = 0;
  };

  // listen: a loopback address of its own; server: where the real server listens.
  PacedRelay(const std::string& listen, const std::string& serverAddress, int serverPort, Pace pace)
      : m_serverAddress(serverAddress), m_serverPort(serverPort), m_pace(pace) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, listen.c_str(), &sa.sin_addr);
    m_ok = bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
           ::listen(m_listener, 4) == 0;
    socklen_t length = sizeof sa;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
    m_ok = m_ok && pipe2(m_wake, O_CLOEXEC) == 0;
    if (m_ok) m_thread = std::thread([this] { Run(); });
  }
  ~PacedRelay() {
    if (m_thread.joinable()) {
      char c = 0;
      if (write(m_wake[1], &c, 1) < 0) {
      }
      m_thread.join();
    }
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  PacedRelay(const PacedRelay&) = delete;
  PacedRelay& operator=(const PacedRelay&) = delete;

  bool Ok() const { return m_ok; }
  int Port() const { return m_port; }
  // The most answers one flight held, and the answers passed on late.
  int LongestFlight() const { return m_longestFlight; }
  int HeldAnswers() const { return m_held; }

 private:
  using Clock = std::chrono::steady_clock;

  // Whole frames (4-byte length, then the message) taken from the front of a stream's bytes.
  static std::vector<std::vector<std::uint8_t>> Frames(std::vector<std::uint8_t>* bytes) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t at = 0;
    while (bytes->size() - at >= 4) {
      const std::size_t length = (std::size_t{(*bytes)[at + 1]} << 16) |
                                 (std::size_t{(*bytes)[at + 2]} << 8) | (*bytes)[at + 3];
      if (bytes->size() - at - 4 < length) break;
      frames.emplace_back(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                          bytes->begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
      at += 4 + length;
    }
    bytes->erase(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
    return frames;
  }

  // Messages in the clear only (the relay cannot read sealed ones): status at 8, flags at 16.
  static bool Interim(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 4 + 64) return false;
    auto u32 = [&](std::size_t at) {
      return std::uint32_t{frame[at]} | std::uint32_t{frame[at + 1]} << 8 |
             std::uint32_t{frame[at + 2]} << 16 | std::uint32_t{frame[at + 3]} << 24;
    };
    constexpr std::uint32_t kPending = 0x00000103, kAsync = 0x00000002;
    return u32(4 + 8) == kPending && (u32(4 + 16) & kAsync) != 0;
  }

  static bool SendAll(int fd, const std::vector<std::uint8_t>& data) {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Run() {
    for (;;) {
      pollfd p[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
      const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<std::uint16_t>(m_serverPort));
      inet_pton(AF_INET, m_serverAddress.c_str(), &sa.sin_addr);
      const bool stop = connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
                        Serve(client, server);
      close(server);
      close(client);
      if (stop) return;
    }
  }

  // One connection until either side hangs up; true when the relay is being stopped.
  bool Serve(int client, int server) {
    std::vector<std::uint8_t> fromClient, fromServer;
    std::deque<std::vector<std::uint8_t>> held;
    int outstanding = 0;  // requests passed on and not yet answered to the client
    int inFlight = 0;     // answers passed on since the client last awaited none
    bool silent = false;
    Clock::time_point lastRelease{};
    bool paced = false;  // whether the next answer waits for the gap after the last one
    std::uint8_t buffer[65536];
    for (;;) {
      int wait = -1;
      const auto due = paced ? lastRelease + m_pace.gap : Clock::now();
      if (!held.empty() && !silent) {
        wait = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
      }
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(p, 3, wait) < 0) return true;
      if (p[2].revents & POLLIN) return true;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        fromClient.insert(fromClient.end(), buffer, buffer + n);
        for (const auto& frame : Frames(&fromClient)) {
          if (!SendAll(server, frame)) return false;
          ++outstanding;
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        fromServer.insert(fromServer.end(), buffer, buffer + n);
        for (auto& frame : Frames(&fromServer)) {
          // An interim answer (STATUS_PENDING, which Samba sends for the calls of a flight it
          // has not answered yet) passes at once: the final answer is what is paced.
          if (Interim(frame)) {
            if (!SendAll(client, frame)) return false;
          } else {
            held.push_back(std::move(frame));
          }
        }
      }
      while (!held.empty() && !silent && (!paced || Clock::now() >= due)) {
        if (m_pace.silentAfter > 0 && inFlight == m_pace.silentAfter && outstanding > 0) {
          silent = true;
          break;
        }
        if (paced) ++m_held;
        if (!SendAll(client, held.front())) return false;
        held.pop_front();
        lastRelease = Clock::now();
        outstanding = outstanding > 0 ? outstanding - 1 : 0;
        ++inFlight;
        if (inFlight > m_longestFlight) m_longestFlight = inFlight;
        paced = outstanding > 0;
        if (!paced) inFlight = 0;
        if (paced) break;  // the next one after the gap
      }
    }
  }

  std::string m_serverAddress;
  int m_serverPort;
  Pace m_pace;
  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  bool m_ok = false;
  std::atomic<int> m_longestFlight{0};
  std::atomic<int> m_held{0};
  std::thread m_thread;
};

}  // namespace pw::test
