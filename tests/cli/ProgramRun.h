#pragma once
// Runs the plugwarden-scan program as a separate process and keeps what it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LocalTestSupport.h"

extern char** environ;

namespace pw::test {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// The program started and not yet waited for.
struct StartedProgram {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  pid_t pid = -1;
};

// Starts the program in a session of its own (so it has no terminal to ask a password on), with
// this process's environment minus the password variable, plus `extra`.
inline StartedProgram StartProgram(const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra = {},
                                   const std::string& input = {}) {
  StartedProgram started;
  const TempDir& dir = *started.dir;
  const std::string outPath = dir.Path("out"), errPath = dir.Path("err"), inPath = dir.Path("in");
  WriteFile(inPath, input);
  // A variable in `extra` replaces this process's of the same name.
  auto named = [](std::string_view entry, std::string_view other) {
    return entry.substr(0, entry.find('=') + 1) == other.substr(0, other.find('=') + 1);
  };
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || named(*e, x);
    if (!replaced && std::string_view(*e).rfind("PLUGWARDEN_PASSWORD=", 0) != 0) {
      environment.push_back(*e);
    }
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp, argv;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = PW_CLI_PROGRAM;
  std::vector<std::string> arguments = args;
  argv.push_back(program.data());
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  int spawned =
      posix_spawn(&started.pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
    started.pid = -1;
  }
  return started;
}

// Waits for a started program to end and keeps what it wrote.
inline ProgramRun FinishProgram(StartedProgram& started) {
  ProgramRun run;
  if (started.pid < 0) return run;
  int status = 0;
  waitpid(started.pid, &status, 0);
  started.pid = -1;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(started.dir->Path("out"));
  run.err = ReadFile(started.dir->Path("err"));
  return run;
}

inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             const std::vector<std::string>& extra = {},
                             const std::string& input = {}) {
  StartedProgram started = StartProgram(args, extra, input);
  return FinishProgram(started);
}

}  // namespace pw::test
