#pragma once
// Runs the plugwarden-scan program as a separate process and keeps what it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "LocalTestSupport.h"

extern char** environ;

namespace pw::test {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs the program in a session of its own (so it has no terminal to ask a password on), with
// this process's environment minus the password variable, plus `extra`.
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             const std::vector<std::string>& extra = {},
                             const std::string& input = {}) {
  TempDir dir;
  const std::string outPath = dir.Path("out"), errPath = dir.Path("err"), inPath = dir.Path("in");
  WriteFile(inPath, input);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("PLUGWARDEN_PASSWORD=", 0) != 0) environment.push_back(*e);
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
  pid_t pid = -1;
  ProgramRun run;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

}  // namespace pw::test
