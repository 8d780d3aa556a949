// Passwords on POSIX systems: files, /dev/tty with the echo off, the environment.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/Secret.h"

namespace pw {

namespace {

std::string SystemError(int code) { return strerror(code); }

// Feeds ReadSecretLine from read() one byte at a time and retries reads interrupted by a signal. A
// read of 0 (end of file) ends the line. On a read error, errno is kept in *errorCode for the
// message.
LineRead ReadLine(int fd, Secret& secret, int* errorCode) {
  return ReadSecretLine(
      [fd, errorCode](char& c) {
        while (true) {
          ssize_t n = read(fd, &c, 1);
          if (n >= 0) return static_cast<int>(n);
          if (errno == EINTR) continue;
          *errorCode = errno;
          return -1;
        }
      },
      secret);
}

// Shared with the signal handler. g_ttyFd is at least 0 only between tcgetattr succeeding and the
// handlers being reset, and g_savedTerminal then holds the settings to put back.
volatile sig_atomic_t g_ttyFd = -1;
struct termios g_savedTerminal;

// Puts the saved terminal settings back, restores the default action and raises the signal again,
// so the process still ends as that signal would end it.
void RestoreTerminalAndRaise(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool ReadPasswordFile(const std::string& path, int standardInput, Secret& secret,
                      std::string* warning, std::string* error) {
  int fd = standardInput;
  // "-" reads the caller's standard input, which is read but never opened or closed here.
  if (path != "-") {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      *error = "cannot read the password file " + path + ": " + SystemError(errno);
      return false;
    }
    struct stat info {};
    // Only a regular file with a group or other read bit gets a warning; e.g. mode 0644 is
    // reported as "0644", and 0600 passes. If fstat fails, no warning is given.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      *warning = "warning: the password file " + path + " can be read by other users (mode " +
                 mode + "); make it readable by its owner only (chmod 600)";
    }
  }
  int code = 0;
  LineRead read = ReadLine(fd, secret, &code);
  if (fd != standardInput) close(fd);
  if (read == LineRead::Ok) return true;
  // On a failure, whatever part of the password was read is wiped before the error is set.
  secret.Wipe();
  const std::string where = path == "-" ? "standard input" : "the password file " + path;
  *error = read == LineRead::TooLong
               ? "the password in " + where + " is longer than " +
                     std::to_string(Secret::kMaxLength) + " characters"
               : "cannot read the password from " + where + ": " + SystemError(code);
  return false;
}

bool AskTerminalPassword(const std::string& prompt, Secret& secret, std::string* error) {
  // Reading /dev/tty asks the user even when standard input is a pipe. O_NOCTTY keeps the open
  // from making it the controlling terminal.
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = std::string(
                 "no password: there is no terminal to ask on; use --password-file "
                 "FILE or the environment variable ") +
             kPasswordVariable;
    return false;
  }
  struct termios saved {};
  bool echoOff = false;
  // When the settings cannot be read, no handlers are installed and the password is read with the
  // echo left as it is.
  if (tcgetattr(fd, &saved) == 0) {
    g_savedTerminal = saved;
    g_ttyFd = fd;
    // Ctrl-C while the echo is off must not leave the terminal without echo.
    std::signal(SIGINT, RestoreTerminalAndRaise);
    std::signal(SIGTERM, RestoreTerminalAndRaise);
    struct termios quiet = saved;
    // ECHONL is cleared too, so not even the newline is echoed. ICANON keeps line mode, so the
    // read returns a line only after Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    quiet.c_lflag |= ICANON;
    echoOff = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  if (write(fd, prompt.data(), prompt.size()) < 0) {
    // The prompt is a courtesy; the read below still works.
  }
  int code = 0;
  LineRead read = ReadLine(fd, secret, &code);
  // The settings are restored only if they were changed, and the handlers are reset only if they
  // were installed.
  if (echoOff) tcsetattr(fd, TCSAFLUSH, &saved);
  if (g_ttyFd >= 0) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_ttyFd = -1;
  }
  // Ends the prompt's line, because the Enter typed by the user was not echoed.
  if (write(fd, "\n", 1) < 0) {
    // As above.
  }
  close(fd);
  if (read == LineRead::Ok) return true;
  secret.Wipe();
  *error = read == LineRead::TooLong
               ? "the password is longer than " + std::to_string(Secret::kMaxLength) + " characters"
               : "cannot read the password from the terminal: " + SystemError(code);
  return false;
}

PasswordSources SystemPasswordSources() {
  PasswordSources sources;
  sources.getEnv = [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
  // The value is overwritten in place before the variable is removed.
  sources.unsetEnv = [](const char* name) {
    // The variable's text stays in the process (for the first environment, on the stack and in
    // /proc/PID/environ) after unsetenv: clear it first.
    if (char* value = std::getenv(name)) Wipe(value, strlen(value));
    unsetenv(name);
  };
  sources.askTerminal = AskTerminalPassword;
  sources.standardInput = STDIN_FILENO;
  return sources;
}

}  // namespace pw
