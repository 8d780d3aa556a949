#include "cli/ScanWorker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cli/OutputFile.h"

extern char** environ;

namespace pw {
namespace {

using Clock = WorkerProcess::Clock;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd) {
    Close();
    m_fd = fd;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

TargetResult Failed(const Target& target, std::string text) {
  TargetResult result;
  result.target = target;
  result.outcome = ScanOutcome::Abandoned;
  result.error = std::move(text);
  return result;
}

// Writes to a worker that may already have ended without SIGPIPE ending this program: the
// signal is blocked in this thread for the write, and one it raised is taken back.
bool WriteToWorker(int fd, std::string_view bytes) {
  sigset_t pipeSignal, saved;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
  bool written = WriteAll(fd, bytes);
  if (!written && errno == EPIPE) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return written;
}

// The environment a worker starts with: this program's, without the password variable.
std::vector<char*> WorkerEnvironment() {
  std::vector<char*> envp;
  const std::string hidden = std::string(kPasswordVariable) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind(hidden, 0) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  return envp;
}

// Waits for the worker to end; stops it when the deadline passes first. false: stopped.
bool Reap(pid_t pid, Clock::time_point deadline, int* status) {
  while (true) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string DeadlineText(std::chrono::milliseconds deadline) {
  return "no result within " + std::to_string((deadline.count() + 999) / 1000) +
         " seconds; the scan was stopped";
}

enum class ReadEnd { Complete, EndOfFile, Deadline };

// Reads exactly size bytes, waiting no later than deadline.
ReadEnd ReadExact(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ReadEnd::Deadline;
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return ReadEnd::EndOfFile;
    if (ready <= 0) continue;
    ssize_t got = read(fd, data + done, size - done);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ReadEnd::EndOfFile;
    done += static_cast<std::size_t>(got);
  }
  return ReadEnd::Complete;
}

}  // namespace

std::chrono::milliseconds WorkerDeadline(unsigned timeoutMs) { return WholeScanLimit(timeoutMs); }

WorkerProcess::WorkerProcess(WorkerLaunch launch) : m_launch(std::move(launch)) {}

WorkerProcess::~WorkerProcess() {
  CloseInput();
  Finish(Clock::now() + kStopGrace);
}

void WorkerProcess::CloseInput() {
  if (m_input >= 0) close(m_input);
  m_input = -1;
}

int WorkerProcess::Finish(Clock::time_point deadline) {
  CloseInput();
  if (m_output >= 0) close(m_output);
  m_output = -1;
  int status = 0;
  if (m_pid > 0 && !Reap(m_pid, deadline, &status)) status = -1;
  m_pid = -1;
  return status;
}

int WorkerProcess::Kill() {
  if (m_pid > 0) kill(m_pid, SIGKILL);
  return Finish(Clock::now() + kStopGrace);
}

std::string WorkerProcess::Start() {
  int toWorker[2], fromWorker[2];
  if (pipe2(toWorker, O_CLOEXEC) != 0) return strerror(errno);
  Fd requestRead(toWorker[0]), requestWrite(toWorker[1]);
  if (pipe2(fromWorker, O_CLOEXEC) != 0) return strerror(errno);
  Fd resultRead(fromWorker[0]), resultWrite(fromWorker[1]);

  std::vector<std::string> arguments = m_launch.arguments;
  std::vector<char*> argv;
  std::string program = m_launch.program;
  argv.push_back(program.data());
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = WorkerEnvironment();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0 and 1 clears close-on-exec there; every other descriptor of ours stays closed.
  posix_spawn_file_actions_adddup2(&actions, requestRead.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, resultWrite.Get(), STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return strerror(spawned);
  m_pid = pid;
  m_input = requestWrite.Release();
  m_output = resultRead.Release();
  return {};
}

TargetResult WorkerProcess::Scan(const WorkerRequest& request, const std::string* password,
                                 std::chrono::milliseconds deadline) {
  const Target& target = request.target;
  const Clock::time_point end = Clock::now() + deadline;
  if (m_pid <= 0) {
    if (std::string error = Start(); !error.empty()) {
      return Failed(target, "cannot start the scan process: " + error);
    }
  }
  // The request is far smaller than a pipe's buffer: this write does not wait for the worker.
  std::string message = EncodeRequest(request, password);
  WriteToWorker(m_input, message);
  explicit_bzero(message.data(), message.size());

  // Objects arrive one by one while the worker walks, then the result; those read before a
  // failure or the deadline are kept and reported with it.
  std::vector<ObjectRecord> streamed;
  std::size_t streamedBytes = 0;
  auto failed = [&](std::string text) {
    TargetResult result = Failed(target, std::move(text));
    result.objects = std::move(streamed);
    return result;
  };
  // A worker that has ended is judged by how it ended; one that wrote something else than a
  // result cannot be trusted with the next target.
  auto ended = [&] {
    int status = Finish(end);
    if (status == -1) return failed(DeadlineText(deadline));
    if (WIFSIGNALED(status)) {
      return failed("the scan process ended unexpectedly (signal " +
                    std::to_string(WTERMSIG(status)) + ")");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      return failed("the scan process ended unexpectedly (exit status " +
                    std::to_string(WEXITSTATUS(status)) + ")");
    }
    return failed("the scan process sent a malformed result");
  };
  auto malformed = [&] {
    Kill();
    return failed("the scan process sent a malformed result");
  };
  while (true) {
    std::string answer(kMessageHeaderBytes, '\0');
    ReadEnd read = ReadExact(m_output, answer.data(), answer.size(), end);
    if (read == ReadEnd::Deadline) {
      Kill();
      return failed(DeadlineText(deadline));
    }
    if (read == ReadEnd::EndOfFile) return ended();
    const bool object = IsObjectMessage(answer);
    std::optional<std::size_t> length =
        PayloadLength(answer, object ? kMaxObjectBytes : kMaxResultBytes);
    if (!length) return malformed();
    answer.resize(kMessageHeaderBytes + *length);
    read = ReadExact(m_output, answer.data() + kMessageHeaderBytes, *length, end);
    if (read == ReadEnd::Deadline) {
      Kill();
      return failed(DeadlineText(deadline));
    }
    if (read == ReadEnd::EndOfFile) return ended();
    if (object) {
      // What is held for one target stays within what one result may carry.
      streamedBytes += answer.size();
      ObjectRecord record;
      if (streamedBytes > kMaxResultBytes || !DecodeObject(answer, &record)) return malformed();
      streamed.push_back(std::move(record));
      continue;
    }
    TargetResult result;
    result.target = target;
    if (!DecodeResult(answer, &result)) return malformed();
    return result;
  }
}

WorkerPool::WorkerPool(WorkerLaunch launch) : m_launch(std::move(launch)) {}

WorkerPool::~WorkerPool() {
  // All told to end at once, then waited for.
  for (auto& worker : m_idle) worker->CloseInput();
  m_idle.clear();
}

TargetResult WorkerPool::Scan(const WorkerRequest& request, const std::string* password,
                              std::chrono::milliseconds deadline) {
  std::unique_ptr<WorkerProcess> worker;
  {
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
      worker = std::move(m_idle.back());
      m_idle.pop_back();
    }
  }
  if (!worker) worker = std::make_unique<WorkerProcess>(m_launch);
  TargetResult result = worker->Scan(request, password, deadline);
  if (worker->Running()) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(worker));
  }
  return result;
}

TargetResult ScanInWorker(const WorkerLaunch& launch, const WorkerRequest& request,
                          const std::string* password, std::chrono::milliseconds deadline) {
  WorkerProcess worker(launch);
  return worker.Scan(request, password, deadline);
}

bool IsWorkerInvocation(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != kWorkerArgument) return false;
  struct stat input {};
  return fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode);
}

int RunScanWorker(
    const CliEnvironment& environment, int in, int out,
    const std::function<void(unsigned timeoutMs, std::optional<unsigned> port)>& configureNetwork) {
  // One buffer that never grows, so the password is in one place to wipe.
  std::vector<char> bytes(kMaxRequestBytes);
  auto readFull = [&](char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t got = read(in, data + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  };
  // One request after another until the program closes the pipe.
  while (true) {
    std::size_t got = readFull(bytes.data(), kMessageHeaderBytes);
    if (got == 0) return 0;
    std::optional<std::size_t> length;
    if (got == kMessageHeaderBytes) {
      length = PayloadLength(std::string_view(bytes.data(), got), kMaxRequestBytes);
    }
    if (!length || readFull(bytes.data() + kMessageHeaderBytes, *length) != *length) {
      explicit_bzero(bytes.data(), bytes.size());
      return kWorkerBadRequest;
    }
    WorkerRequest request;
    Secret password;
    bool valid = DecodeRequest(std::string_view(bytes.data(), kMessageHeaderBytes + *length),
                               &request, password);
    explicit_bzero(bytes.data(), bytes.size());
    // Only network targets are scanned this way; the others need no process of their own.
    if (!valid || request.target.kind != TargetKind::Remote) return kWorkerBadRequest;

    if (configureNetwork) configureNetwork(request.timeoutMs, request.port);
    ScanCredentials credentials{request.mode, request.userName, &password.Value()};
    TargetResult result;
    try {
      // Each object goes to the program as soon as it is read; should the program stop this
      // process at its deadline, it keeps them. A failed write shows again at the result.
      result =
          ScanTarget(environment, request.target, credentials, request.scan,
                     [out](const ObjectRecord& object) { WriteAll(out, EncodeObject(object)); });
    } catch (const std::exception& error) {
      result = Failed(request.target, std::string("the scan was abandoned: ") + error.what());
    } catch (...) {
      result = Failed(request.target, "the scan was abandoned because of an unexpected error");
    }
    password.Wipe();
    if (!WriteAll(out, EncodeResult(result))) return kWorkerWriteFailed;
  }
}

}  // namespace pw
