#pragma once
// Resident memory of a program and the processes it starts, read from /proc, for the whole-program
// benchmarks.
#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pw::bench {

inline long RssKb(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// The resident memory of pid and its direct children now.
inline long TreeRssKb(pid_t pid) {
  long total = RssKb(pid);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return total;
  while (dirent* entry = readdir(proc)) {
    pid_t child = static_cast<pid_t>(std::atol(entry->d_name));
    if (child <= 0) continue;
    std::FILE* stat = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
    if (stat == nullptr) continue;
    char text[512] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* close = std::strrchr(text, ')');
    int parent = 0;
    char state = 0;
    if (n > 0 && close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 &&
        parent == pid) {
      total += RssKb(child);
    }
  }
  closedir(proc);
  return total;
}

}  // namespace pw::bench
