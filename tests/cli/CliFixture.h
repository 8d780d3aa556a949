#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/ScanCommand.h"
#include "cli/TargetScan.h"
#include "platform/MessageText.h"
#include "platform/NetworkService.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"

namespace pw::test {

inline constexpr char kSoftwareBhoPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

inline constexpr char kGreenId[] = "{11111111-1111-1111-1111-111111111111}";
inline constexpr char kYellowId[] = "{22222222-2222-2222-2222-222222222222}";
inline constexpr char kRedId[] = "{33333333-3333-3333-3333-333333333333}";
inline constexpr char kUnknownId[] = "{44444444-4444-4444-4444-444444444444}";

// A database of three objects, one per rating; the yellow one has no link and a description
// that needs quoting in csv and json.
inline constexpr char kTestDatabase[] = R"(<?xml version="1.0"?>
<dataroot>
  <BHO><id>{11111111-1111-1111-1111-111111111111}</id><risk>L</risk><type>BHO</type><file>good.dll</file><desc>Good helper</desc><link>http://example.org/good</link></BHO>
  <BHO><id>{22222222-2222-2222-2222-222222222222}</id><risk>O</risk><type>TB</type><file>bar.dll</file><desc>Bar, "the" toolbar</desc><link></link></BHO>
  <BHO><id>{33333333-3333-3333-3333-333333333333}</id><risk>X</risk><type>BHO</type><file>bad.dll</file><desc>Adware</desc><link>http://example.org/bad</link></BHO>
</dataroot>
)";

// Adds the objects below the Browser Helper Objects key, in this order.
inline void AddObjects(InMemoryRegistry& registry, const std::vector<std::string>& ids) {
  registry.AddKey(kSoftwareBhoPath);
  for (const std::string& id : ids) registry.AddKey(std::string(kSoftwareBhoPath) + "\\" + id);
}

// ipc$ connections: succeed unless a failure is planted for the remote name; records every
// call and how many connections to one name were open at once.
class FakeNetwork final : public NetworkService {
 public:
  struct Call {
    std::string remoteName;
    std::optional<std::string> userName, password;
  };

  void Fail(const std::string& machine, Result code) {
    m_failures["\\\\" + machine + "\\ipc$"] = code;
  }
  void SetDelay(std::chrono::milliseconds delay) { m_delay = delay; }
  // Each connection waits (up to 5 s) until this many have been open at once, so a test can
  // tell "n at once" from "n one after another" however slowly threads start.
  void SetConcurrencyGate(int count) { m_gate = count; }
  // Called with each connection's remote name before it is made, from the scanning thread.
  void SetOnConnect(std::function<void(const std::string&)> onConnect) {
    m_onConnect = std::move(onConnect);
  }

  Result AddConnection(const std::string& remoteName, std::optional<std::string_view> password,
                       std::optional<std::string_view> userName, std::uint32_t) override {
    if (m_onConnect) m_onConnect(remoteName);
    {
      std::lock_guard lock(m_mutex);
      Call call{remoteName, std::nullopt, std::nullopt};
      if (userName) call.userName = std::string(*userName);
      if (password) call.password = std::string(*password);
      m_calls.push_back(call);
      auto failure = m_failures.find(remoteName);
      if (failure != m_failures.end()) return failure->second;
      int open = ++m_open[remoteName];
      if (open > m_maxSameName) m_maxSameName = open;
      if (++m_openTotal > m_maxOpen) m_maxOpen = m_openTotal;
    }
    m_opened.notify_all();
    if (m_gate > 0) {
      std::unique_lock lock(m_mutex);
      m_opened.wait_for(lock, std::chrono::seconds(5), [this] { return m_maxOpen >= m_gate; });
    }
    std::this_thread::sleep_for(m_delay);
    return kErrorSuccess;
  }
  Result CancelConnection(const std::string& remoteName, std::uint32_t, bool) override {
    std::lock_guard lock(m_mutex);
    --m_open[remoteName];
    --m_openTotal;
    ++m_cancels;
    return kErrorSuccess;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  int Cancels() const {
    std::lock_guard lock(m_mutex);
    return m_cancels;
  }
  int MaxOpen() const {
    std::lock_guard lock(m_mutex);
    return m_maxOpen;
  }
  int MaxSameName() const {
    std::lock_guard lock(m_mutex);
    return m_maxSameName;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_opened;
  int m_gate = 0;
  std::map<std::string, Result> m_failures;
  std::map<std::string, int> m_open;
  std::vector<Call> m_calls;
  std::chrono::milliseconds m_delay{0};
  std::function<void(const std::string&)> m_onConnect;
  int m_openTotal = 0, m_maxOpen = 0, m_maxSameName = 0, m_cancels = 0;
};

// A run's planted world: one in-memory registry for the local and remote targets, hives by
// path, the fake network and the system's message texts.
struct World {
  InMemoryRegistry registry;
  FakeNetwork network;
  std::map<std::string, std::vector<std::string>> hives;  // path -> object ids
  std::vector<std::string> hivesOpened;
  std::mutex hiveMutex;
  ServiceControlService* serviceControl = nullptr;

  CliEnvironment Environment() {
    CliEnvironment environment;
    environment.registry = &registry;
    environment.network = &network;
    environment.messages = &SystemMessages();
    environment.databaseText = kTestDatabase;
    environment.serviceControl = serviceControl;
    environment.openHive =
        [this](const std::string& path,
               const std::vector<std::string>&) -> std::unique_ptr<RegistryService> {
      auto hive = std::make_unique<InMemoryRegistry>();
      std::lock_guard lock(hiveMutex);
      hivesOpened.push_back(path);
      auto it = hives.find(path);
      if (it != hives.end()) AddObjects(*hive, it->second);
      return hive;
    };
    return environment;
  }
};

// Runs the command in this process and keeps what it wrote.
struct CommandRun {
  int status = -1;
  std::string out, err;
};

struct PlantedIo {
  std::map<std::string, std::string> environmentVariables;
  std::vector<std::string> prompts;
  std::optional<std::string> terminalAnswer;  // absent: no terminal
  bool outIsTerminal = false, errIsTerminal = false;
  int standardInput = -1;
  std::optional<NetworkSettings> networkSettings;  // those the run's services were made with
  // Sees each text written to standard output, as it is written (from the scanning thread).
  std::function<void(std::string_view)> onOut;
  std::function<const std::atomic<bool>*()> catchInterrupt;
};

inline CommandRun RunCli(World& world, const std::vector<std::string>& args, PlantedIo& planted) {
  CommandRun run;
  CommandIo io;
  io.writeOut = [&](std::string_view text) {
    run.out += text;
    if (planted.onOut) planted.onOut(text);
    return true;
  };
  io.catchInterrupt = planted.catchInterrupt;
  io.writeErr = [&](std::string_view text) { run.err += text; };
  io.outIsTerminal = planted.outIsTerminal;
  io.errIsTerminal = planted.errIsTerminal;
  io.passwords.getEnv = [&](const char* name) -> const char* {
    auto it = planted.environmentVariables.find(name);
    return it == planted.environmentVariables.end() ? nullptr : it->second.c_str();
  };
  io.passwords.unsetEnv = [&](const char* name) { planted.environmentVariables.erase(name); };
  io.passwords.askTerminal = [&](const std::string& prompt, Secret& secret, std::string* error) {
    planted.prompts.push_back(prompt);
    if (!planted.terminalAnswer) {
      *error = "no terminal";
      return false;
    }
    for (char c : *planted.terminalAnswer) secret.Append(c);
    return true;
  };
  io.passwords.standardInput = planted.standardInput;
  auto makeEnvironment = [&](const NetworkSettings& settings) {
    planted.networkSettings = settings;
    return world.Environment();
  };
  run.status = RunCommand(args, makeEnvironment, io);
  return run;
}

inline CommandRun RunCli(World& world, const std::vector<std::string>& args) {
  PlantedIo planted;
  return RunCli(world, args, planted);
}

}  // namespace pw::test
