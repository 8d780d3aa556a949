// Scans in processes of their own: the program's side against workers that behave and workers
// that do not (played by small shell scripts), the worker's side on a planted registry, and the
// command handing network targets, and only those, to the worker path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "CliFixture.h"
#include "cli/ScanWorker.h"

namespace pw {
namespace {

// A folder of its own for one test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pw-worker-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and returns null on failure, in which case
    // m_path stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload of remove_all reports failure through `ignored` instead of throwing,
    // so a folder that cannot be removed never throws from the destructor.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

void WriteFile(const std::string& path, std::string_view bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any script started afterwards reads the file.
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator copies every byte unformatted, whitespace and zero bytes included; a
  // missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The messages of a worker's output, in order.
std::vector<std::string> Messages(const std::string& out) {
  std::vector<std::string> messages;
  // The loop runs only while a whole header remains, so a trailing fragment shorter than a header
  // is dropped silently.
  for (std::size_t at = 0; at + kMessageHeaderBytes <= out.size();) {
    std::optional<std::size_t> length =
        PayloadLength(out.substr(at, kMessageHeaderBytes), kMaxResultBytes);
    // PayloadLength gives no value for a header it rejects, including one declaring more than
    // kMaxResultBytes, and the walk stops there, keeping only the messages before it.
    if (!length) break;
    // Each message keeps its header, so it can be handed whole to DecodeResult or DecodeObject.
    messages.push_back(out.substr(at, kMessageHeaderBytes + *length));
    at += kMessageHeaderBytes + *length;
  }
  return messages;
}

using test::kGreenId;
using test::kRedId;
using test::kUnknownId;

// A remote target "pc-1" with admin credentials, a 3000 ms timeout and port 4455; the first test
// checks each of these arrives on the worker's side.
const WorkerRequest kRequest{
    {TargetKind::Remote, "pc-1"}, CredentialMode::AdminCredentials, "CORP\\admin", 3000, 4455};

// The worker is played by /bin/sh running the given text as a script.
WorkerLaunch Script(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

TEST(ScanInWorker, SendsTheRequestOnStandardInputAndReadsTheResult) {
  TempDir dir;
  TargetResult planted;
  planted.outcome = ScanOutcome::Completed;
  planted.objects.push_back({kGreenId, "L", "BHO", "good.dll", "Good", "http://x/", true});
  WriteFile(dir.Path("result"), EncodeResult(planted));
  const std::string password = "Pa55-word";

  // The script reads exactly as many bytes as this request encodes to, saves them, then answers
  // with the planted result; the count matches what ScanInWorker sends only because encoding the
  // same request and password gives the same length.
  TargetResult result =
      ScanInWorker(Script("head -c " + std::to_string(EncodeRequest(kRequest, &password).size()) +
                          " > " + dir.Path("request") + "; cat " + dir.Path("result")),
                   kRequest, &password, std::chrono::seconds(20));
  EXPECT_TRUE(result.Scanned()) << result.error;
  EXPECT_EQ(result.target.name, "pc-1");
  ASSERT_EQ(result.objects.size(), 1u);
  EXPECT_EQ(result.objects[0].id, kGreenId);

  WorkerRequest received;
  Secret secret;
  // Decoding the saved bytes shows the password itself travelled to the worker on standard input,
  // recovered here into a Secret.
  ASSERT_TRUE(DecodeRequest(ReadFile(dir.Path("request")), &received, secret));
  EXPECT_EQ(received.target.name, "pc-1");
  EXPECT_EQ(received.userName, "CORP\\admin");
  EXPECT_EQ(received.timeoutMs, 3000u);
  EXPECT_EQ(received.port, std::optional<unsigned>(4455));
  EXPECT_EQ(secret.Value(), password);
}

TEST(ScanInWorker, AWorkerThatFailsGivesItsTargetAnErrorNeverAHang) {
  TempDir dir;
  // An encoded empty result minus its last byte, for the case of a result cut short.
  const std::string cut = EncodeResult(TargetResult{});
  WriteFile(dir.Path("cut"), cut.substr(0, cut.size() - 1));
  struct Case {
    const char* what;
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"exits with an error", "exit 3", "the scan process ended unexpectedly (exit status 3)"},
      {"is killed", "kill -9 $$", "the scan process ended unexpectedly (signal 9)"},
      {"writes nothing", "exit 0", "the scan process sent a malformed result"},
      {"writes garbage", "echo garbage", "the scan process sent a malformed result"},
      {"writes a result cut short", "cat " + dir.Path("cut"),
       "the scan process sent a malformed result"},
      {"never ends", "exec sleep 30", "no result within 2 seconds; the scan was stopped"},
      // Ends its output but not itself: the deadline still holds.
      {"closes its output and stays", "exec >&-; exec sleep 30",
       "no result within 2 seconds; the scan was stopped"},
      {"cannot be started", "", "cannot start the scan process: No such file or directory"},
  };
  for (const Case& c : cases) {
    // An empty script marks the case where the program to launch does not exist at all.
    WorkerLaunch launch =
        c.script.empty() ? WorkerLaunch{dir.Path("missing"), {}} : Script(c.script);
    auto start = std::chrono::steady_clock::now();
    // Only the workers that never answer meet the short deadline; the others get room enough
    // that a slow machine still sees them end by themselves.
    const bool hangs = c.error.rfind("no result", 0) == 0;
    TargetResult result =
        ScanInWorker(launch, kRequest, nullptr, std::chrono::milliseconds(hangs ? 1500 : 60000));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.outcome, ScanOutcome::Abandoned) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.target.name, "pc-1") << c.what;
    EXPECT_TRUE(result.objects.empty()) << c.what;
    if (hangs) {
      // Ending well under 10 seconds shows the 30-second sleep was stopped instead of waited for.
      EXPECT_LT(seconds, 10) << c.what;  // the 30-second sleepers were stopped
    }
  }
}

// A worker serves one scan after another; one that failed is replaced at the next scan.
// A worker sends each object as it reads it; what came before a deadline or a failure is kept.
TEST(ScanInWorker, ObjectsSentBeforeTheWorkerFailsAreKept) {
  TempDir dir;
  const ObjectRecord green{kGreenId, "L", "BHO", "good.dll", "Good", "http://x/", true};
  const ObjectRecord unknown{kUnknownId, "", "", "", "", "", false};
  WriteFile(dir.Path("two"), EncodeObject(green) + EncodeObject(unknown));
  std::string tooLong = EncodeObject(green);
  const std::uint32_t huge = kMaxObjectBytes + 1;
  // Bytes 4 to 7 are overwritten, least significant first, with kMaxObjectBytes + 1, so the second
  // object's header declares a payload over the limit while the first object stays intact.
  for (int i = 0; i < 4; ++i) tooLong[4 + i] = static_cast<char>(huge >> (8 * i));
  WriteFile(dir.Path("too-long"), EncodeObject(green) + tooLong);
  std::string broken = EncodeObject(green);
  // Changing the last byte, the known flag, to 7 leaves the length right but the payload
  // undecodable, so only the unknown object before it survives.
  broken.back() = 7;  // the "known" flag is 0 or 1
  WriteFile(dir.Path("broken"), EncodeObject(unknown) + broken);
  struct Case {
    const char* what;
    std::string script;
    std::string error;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"sends two objects and never ends",
       "cat " + dir.Path("two") + "; exec sleep 30",
       "no result within 2 seconds; the scan was stopped",
       {kGreenId, kUnknownId}},
      {"sends two objects and exits",
       "cat " + dir.Path("two") + "; exit 3",
       "the scan process ended unexpectedly (exit status 3)",
       {kGreenId, kUnknownId}},
      {"sends an object too long",
       "cat " + dir.Path("too-long") + "; exec sleep 30",
       "the scan process sent a malformed result",
       {kGreenId}},
      {"sends a malformed object",
       "cat " + dir.Path("broken") + "; exec sleep 30",
       "the scan process sent a malformed result",
       {kUnknownId}},
  };
  for (const Case& c : cases) {
    const bool hangs = c.error.rfind("no result", 0) == 0;
    TargetResult result = ScanInWorker(Script(c.script), kRequest, nullptr,
                                       std::chrono::milliseconds(hangs ? 1500 : 60000));
    EXPECT_EQ(result.outcome, ScanOutcome::Abandoned) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    std::vector<std::string> ids;
    for (const ObjectRecord& o : result.objects) ids.push_back(o.id);
    EXPECT_EQ(ids, c.ids) << c.what;
    if (!result.objects.empty()) {
      // The desc check shows the kept objects carry their fields and not only their ids: "Good"
      // for the green one, empty for the unknown one.
      EXPECT_EQ(result.objects[0].desc, c.ids[0] == kGreenId ? "Good" : "") << c.what;
    }
  }
}

TEST(WorkerPool, ReusesAWorkerAndReplacesOneThatFailed) {
  TempDir dir;
  TargetResult planted;
  planted.objects.push_back({kGreenId, "L", "BHO", "good.dll", "Good", "http://x/", true});
  WriteFile(dir.Path("result"), EncodeResult(planted));
  // Every request here is as long as this one (five-letter names); "crash" ends the worker.
  WorkerRequest request = kRequest;
  request.target.name = "pc-01";
  // All six names have five letters, "crash" included, so this one length lets the script read
  // each request whole.
  const std::size_t size = EncodeRequest(request, nullptr).size();
  // Each start of the shell appends a line to the starts file; the loop reads one request, stops
  // when a read brings nothing (input ended), kills itself if the request contains "crash", and
  // otherwise answers with the planted result.
  const std::string script = "echo started >> " + dir.Path("starts") + "; while head -c " +
                             std::to_string(size) + " > " + dir.Path("request") + " && [ -s " +
                             dir.Path("request") + " ]; do grep -q crash " + dir.Path("request") +
                             " && kill -9 $$; cat " + dir.Path("result") + "; done";
  {
    // The block ends the pool before the starts file is checked below.
    WorkerPool pool(Script(script));
    for (const char* name : {"pc-01", "pc-02", "pc-03", "crash", "pc-04", "pc-05"}) {
      request.target.name = name;
      TargetResult result = pool.Scan(request, nullptr, std::chrono::seconds(20));
      EXPECT_EQ(result.target.name, name);
      if (std::string(name) == "crash") {
        EXPECT_EQ(result.error, "the scan process ended unexpectedly (signal 9)");
      } else {
        EXPECT_TRUE(result.Scanned()) << name << ": " << result.error;
        EXPECT_EQ(result.objects.size(), 1u) << name;
      }
    }
  }
  // One worker for the first four scans, a second one after the crash.
  EXPECT_EQ(ReadFile(dir.Path("starts")), "started\nstarted\n");
}

TEST(ScanInWorker, DeadlineIsAGenerousMultipleOfTheTimeout) {
  // All three expectations fit ten times the timeout plus ten seconds: 20000 gives 210000 and 2000
  // gives 30000.
  EXPECT_EQ(WorkerDeadline(20000), std::chrono::milliseconds(210000));
  EXPECT_EQ(WorkerDeadline(2000), std::chrono::milliseconds(30000));
  // The longest --timeout does not overflow.
  EXPECT_EQ(WorkerDeadline(86400000), std::chrono::milliseconds(864010000));
}

// The worker's side, in this process on a planted registry: what it writes is what ScanTarget
// gives in this process.
class RunScanWorkerTest : public ::testing::Test {
 protected:
  // Runs the worker on `request` bytes; returns its status, and its output in *out.
  int RunWorker(const std::string& request, std::string* out) {
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    // The whole request is written and the write end closed before the worker runs, so after the
    // request the worker reads end of input.
    EXPECT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    close(in[1]);
    // A temporary file collects the worker's output so it can be read back in full after
    // RunScanWorker returns.
    FILE* output = tmpfile();
    CliEnvironment environment = m_world.Environment();
    // The callback receives the timeout and port the worker applies; recording them lets tests
    // check they were passed on, or never applied.
    int status = RunScanWorker(environment, in[0], fileno(output),
                               [this](unsigned timeoutMs, std::optional<unsigned> port) {
                                 m_settings = std::make_pair(timeoutMs, port);
                               });
    close(in[0]);
    out->clear();
    // The worker left the file position at the end, so it is rewound before reading.
    rewind(output);
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, output)) > 0;) out->append(buffer, n);
    fclose(output);
    return status;
  }

  test::World m_world;
  // Stays empty unless the worker applied settings; the bad-request test relies on that.
  std::optional<std::pair<unsigned, std::optional<unsigned>>> m_settings;
};

TEST_F(RunScanWorkerTest, ScansTheTargetAsThisProcessWouldAndWritesTheResult) {
  test::AddObjects(m_world.registry, {kGreenId, kRedId, kUnknownId});
  // Logons to "refused" fail, so the second pass compares an error result, not only a completed
  // one.
  m_world.network.Fail("refused", kErrorLogonFailure);
  const std::string password = "W0rker-pw";
  for (const char* machine : {"pc-1", "refused"}) {
    WorkerRequest request = kRequest;
    request.target.name = machine;
    std::string out;
    ASSERT_EQ(RunWorker(EncodeRequest(request, &password), &out), 0) << machine;
    // Each object as it was read, then the result with all of them.
    std::vector<std::string> messages = Messages(out);
    ASSERT_FALSE(messages.empty()) << machine;
    TargetResult fromWorker;
    // The target is preset from the request before decoding, so the formatted output below is
    // compared against the in-process result with the same target.
    fromWorker.target = request.target;
    ASSERT_TRUE(DecodeResult(messages.back(), &fromWorker)) << machine;
    // One streamed message per object, then the final result.
    ASSERT_EQ(messages.size(), fromWorker.objects.size() + 1) << machine;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
      ObjectRecord streamed;
      ASSERT_TRUE(DecodeObject(messages[i], &streamed)) << machine;
      EXPECT_EQ(streamed.id, fromWorker.objects[i].id);
      EXPECT_EQ(streamed.desc, fromWorker.objects[i].desc);
      EXPECT_EQ(streamed.known, fromWorker.objects[i].known);
    }
    CliEnvironment environment = m_world.Environment();
    // The same scan run directly in this process, with the same mode, user and password, is the
    // reference the worker's output must match.
    TargetResult here =
        ScanTarget(environment, request.target, {request.mode, request.userName, &password});
    EXPECT_EQ(fromWorker.outcome, here.outcome) << machine;
    EXPECT_EQ(fromWorker.error, here.error) << machine;
    EXPECT_EQ(FormatResults(OutputFormat::Json, {fromWorker}),
              FormatResults(OutputFormat::Json, {here}))
        << machine;
  }
  // After the loop this holds the values from the last request; both requests carried 3000 ms and
  // port 4455.
  EXPECT_EQ(m_settings, std::make_pair(3000u, std::optional<unsigned>(4455)));
  std::vector<test::FakeNetwork::Call> calls = m_world.network.Calls();
  ASSERT_FALSE(calls.empty());
  // The first connection went to pc-1's IPC share with the request's user and password.
  EXPECT_EQ(calls[0].remoteName, "\\\\pc-1\\ipc$");
  EXPECT_EQ(calls[0].userName, std::optional<std::string>("CORP\\admin"));
  EXPECT_EQ(calls[0].password, std::optional<std::string>(password));
}

TEST_F(RunScanWorkerTest, ServesRequestsUntilItsInputEnds) {
  test::AddObjects(m_world.registry, {kGreenId});
  std::string out;
  // Empty input gives status 0 and no output at all.
  EXPECT_EQ(RunWorker("", &out), 0);
  EXPECT_EQ(out, "");
  WorkerRequest second = kRequest;
  second.target.name = "pc-2";
  // The second request uses a null session and no password, so the first request's password must
  // not carry over to it.
  second.mode = CredentialMode::NullSession;
  const std::string password = "First-Only";
  ASSERT_EQ(RunWorker(EncodeRequest(kRequest, &password) + EncodeRequest(second, nullptr), &out),
            0);
  // Two results, one after the other, each after its object.
  std::vector<std::string> messages = Messages(out);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(IsObjectMessage(messages[0]));
  EXPECT_TRUE(IsObjectMessage(messages[2]));
  for (const std::string& message : {messages[1], messages[3]}) {
    TargetResult result;
    ASSERT_TRUE(DecodeResult(message, &result));
    EXPECT_TRUE(result.Scanned()) << result.error;
    ASSERT_EQ(result.objects.size(), 1u);
    EXPECT_EQ(result.objects[0].id, kGreenId);
  }
  std::vector<test::FakeNetwork::Call> calls = m_world.network.Calls();
  // One connection per request, the first with the password and the second to pc-2.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].password, std::optional<std::string>(password));
  EXPECT_EQ(calls[1].remoteName, "\\\\pc-2\\ipc$");
}

TEST_F(RunScanWorkerTest, ReadsTheViewsAndClassesTheRequestAsksFor) {
  // The 32-bit view's key for the helper objects, where the red object is planted.
  const std::string wow =
      "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
      "Browser Helper Objects\\";
  test::AddObjects(m_world.registry, {kGreenId});
  m_world.registry.AddKey(wow + kRedId);
  // Class information for the green object in the native view, and a module path for the red one
  // in the 32-bit view.
  m_world.registry.SetString(std::string("SOFTWARE\\Classes\\CLSID\\") + kGreenId, "", "Green");
  m_world.registry.SetString(
      std::string("SOFTWARE\\Wow6432Node\\Classes\\CLSID\\") + kRedId + "\\InprocServer32", "",
      "%SystemRoot%\\red.dll", kRegExpandSz);
  struct Case {
    ScanOptions scan;
    std::string rows;
  };
  const Case cases[] = {
      {{true, true, true},
       std::string("native ") + kGreenId + " Green |wow64 " + kRedId + "  %SystemRoot%\\red.dll|"},
      {{true, false, false}, std::string("native ") + kGreenId + "  |"},
      {{false, true, false}, std::string("wow64 ") + kRedId + "  |"},
  };
  for (const Case& c : cases) {
    WorkerRequest request = kRequest;
    request.scan = c.scan;
    std::string out;
    ASSERT_EQ(RunWorker(EncodeRequest(request, nullptr), &out), 0);
    // Each object as it is read, then the whole result: both carry the view and the class.
    std::vector<std::string> messages = Messages(out);
    ASSERT_FALSE(messages.empty());
    TargetResult result;
    ASSERT_TRUE(DecodeResult(messages.back(), &result));
    auto describe = [](const ObjectRecord& o) {
      return std::string(ViewName(o)) + " " + o.id + " " + o.registeredName + " " + o.module + "|";
    };
    std::string rows, streamed;
    for (const ObjectRecord& o : result.objects) rows += describe(o);
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
      ObjectRecord o;
      ASSERT_TRUE(DecodeObject(messages[i], &o));
      streamed += describe(o);
    }
    EXPECT_EQ(rows, c.rows);
    // The streamed objects must match the final result row for row, view and class fields
    // included.
    EXPECT_EQ(streamed, c.rows);
  }
}

TEST_F(RunScanWorkerTest, RefusesABrokenRequestOrATargetThatIsNotRemote) {
  const std::string good = EncodeRequest(kRequest, nullptr);
  WorkerRequest local = kRequest;
  local.target = {TargetKind::Local, "127.0.0.1"};
  WorkerRequest hive = kRequest;
  hive.target = {TargetKind::Hive, "/etc/passwd"};
  // Refused: a request cut to three bytes, one missing its last byte, a local target and a hive
  // path; each gives kWorkerBadRequest and no output.
  for (const std::string& request : {good.substr(0, 3), good.substr(0, good.size() - 1),
                                     EncodeRequest(local, nullptr), EncodeRequest(hive, nullptr)}) {
    std::string out;
    EXPECT_EQ(RunWorker(request, &out), kWorkerBadRequest);
    EXPECT_EQ(out, "");
  }
  // Nothing was started: no settings applied, no connection made and no hive opened.
  EXPECT_FALSE(m_settings.has_value());
  EXPECT_TRUE(m_world.network.Calls().empty());
  EXPECT_TRUE(m_world.hivesOpened.empty());
  // A whole request and then a broken one: the first is answered, then the worker ends.
  std::string out;
  // A whole request followed by an eight-byte fragment: the first is answered, then the fragment
  // ends the worker with kWorkerBadRequest.
  EXPECT_EQ(RunWorker(good + "PWQ1xxxx", &out), kWorkerBadRequest);
  TargetResult first;
  // No objects are planted in this test, so the output is the result message alone.
  EXPECT_TRUE(DecodeResult(out, &first));
  EXPECT_EQ(m_world.network.Calls().size(), 1u);
}

TEST(IsWorkerInvocation, OnlyTheMarkerAloneWithAPipeOnStandardInput) {
  std::string program = "plugwarden-scan", marker = kWorkerArgument, other = "10.0.0.1";
  char* alone[] = {program.data(), marker.data(), nullptr};
  char* withMore[] = {program.data(), marker.data(), other.data(), nullptr};
  char* target[] = {program.data(), other.data(), nullptr};
  // Standard input is saved, then replaced by a pipe's read end, and later by /dev/null, to show
  // the check depends on what standard input is.
  int saved = dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dup2(fds[0], STDIN_FILENO);
  // Only the marker as the sole argument with a pipe on standard input counts as a worker
  // invocation.
  EXPECT_TRUE(IsWorkerInvocation(2, alone));
  EXPECT_FALSE(IsWorkerInvocation(3, withMore));
  EXPECT_FALSE(IsWorkerInvocation(2, target));
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  // The same arguments with /dev/null on standard input do not count.
  EXPECT_FALSE(IsWorkerInvocation(2, alone));
  // Standard input is restored before the descriptors are closed, so later tests read from the
  // original input.
  dup2(saved, STDIN_FILENO);
  for (int fd : {saved, null, fds[0], fds[1]}) close(fd);
  // Not an option of the command line, and not in its help.
  EXPECT_FALSE(ParseArguments({kWorkerArgument}).options.has_value());
  EXPECT_EQ(HelpText().find("worker"), std::string::npos);
}

// The command hands network targets, and only those, to scanRemote with the run's settings.
TEST(RunCommandWithWorkers, NetworkTargetsGoToTheWorkersWithTheRunsSettings) {
  test::World world;
  test::AddObjects(world.registry, {kGreenId});
  TempDir dir;
  const std::string hive = dir.Path("disk.hive");
  WriteFile(hive, "regf");
  world.hives[hive] = {kRedId};
  std::vector<std::pair<WorkerRequest, std::optional<std::string>>> requests;
  std::mutex mutex;
  // Run once with -U and a user, the password taken from the environment, and once with -N for a
  // null session.
  for (const char* credentials : {"-U", "-N"}) {
    requests.clear();
    test::PlantedIo planted;
    planted.environmentVariables[kPasswordVariable] = "Env-Pw-1";
    test::CommandRun run;
    CommandIo io;
    // The comma expression appends the text and then returns true.
    io.writeOut = [&](std::string_view text) { return run.out += text, true; };
    io.writeErr = [&](std::string_view text) { run.err += text; };
    io.passwords.getEnv = [&](const char* name) -> const char* {
      auto it = planted.environmentVariables.find(name);
      return it == planted.environmentVariables.end() ? nullptr : it->second.c_str();
    };
    // Unsetting is a no-op, so the planted password stays available during the run.
    io.passwords.unsetEnv = [](const char*) {};
    // Records each remote request with its password under the lock, since the command may call
    // this from several threads, and answers with one unknown object.
    io.scanRemote = [&](const WorkerRequest& request, const std::string* password) {
      std::lock_guard lock(mutex);
      requests.emplace_back(request,
                            password ? std::optional<std::string>(*password) : std::nullopt);
      TargetResult result;
      result.target = request.target;
      result.objects.push_back({kUnknownId, "", "", "", "", "", false});
      return result;
    };
    std::vector<std::string> args = {
        "-f",     "tsv",      "--timeout", "2.5",    "--port", "139",    "--view",
        "native", "10.0.0.1", "127.0.0.1", "--hive", hive,     "host-b", "--no-class-info"};
    args.insert(args.begin(), credentials);
    // The user name must directly follow -U.
    if (credentials == std::string("-U")) args.insert(args.begin() + 1, "admin");
    CliEnvironment environment = world.Environment();
    run.status = RunCommand(args, environment, io);
    EXPECT_EQ(run.status, 1) << run.err;
    // Rows follow the command-line order; the local and hive rows come from the in-process
    // registry and hive, the two network rows from scanRemote.
    EXPECT_EQ(
        run.out,
        std::string("target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_"
                    "name\tmodule\n") +
            "10.0.0.1\t" + kUnknownId + "\t\t\t\t\t\tred\tnative\t\t\n" + "127.0.0.1\t" + kGreenId +
            "\tL\tBHO\tgood.dll\tGood helper\thttp://example.org/good\tgreen\tnative\t\t\n" + hive +
            "\t" + kRedId + "\tX\tBHO\tbad.dll\tAdware\thttp://example.org/bad\tred\tnative\t\t\n" +
            "host-b\t" + kUnknownId + "\t\t\t\t\t\tred\tnative\t\t\n");
    ASSERT_EQ(requests.size(), 2u) << credentials;
    // The order in which scanRemote was called is not fixed, so requests are sorted by target name
    // before checking.
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) {
      return a.first.target.name < b.first.target.name;
    });
    EXPECT_EQ(requests[0].first.target.name, "10.0.0.1");
    EXPECT_EQ(requests[1].first.target.name, "host-b");
    for (const auto& [request, password] : requests) {
      // The 2.5-second timeout arrives as 2500 ms.
      EXPECT_EQ(request.timeoutMs, 2500u);
      EXPECT_EQ(request.port, std::optional<unsigned>(139));
      EXPECT_TRUE(request.scan.nativeView);
      EXPECT_FALSE(request.scan.wow64View);
      EXPECT_FALSE(request.scan.classInfo);
      if (credentials == std::string("-U")) {
        EXPECT_EQ(request.mode, CredentialMode::AdminCredentials);
        EXPECT_EQ(request.userName, "admin");
        EXPECT_EQ(password, std::optional<std::string>("Env-Pw-1"));
      } else {
        EXPECT_EQ(request.mode, CredentialMode::NullSession);
        EXPECT_EQ(password, std::nullopt);
      }
    }
  }
  // The in-process network saw only the local target's walk, no connection.
  EXPECT_TRUE(world.network.Calls().empty());
}

}  // namespace
}  // namespace pw
