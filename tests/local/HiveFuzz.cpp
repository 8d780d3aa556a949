// libFuzzer target for the offline hive backend: any file must connect or fail with a code,
// and a walk down the Browser Helper Objects path must end without a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/hive/HiveRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/pw-hive-fuzz-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  pw::HiveRegistry registry(path);
  pw::RegKey hklm = 0;
  if (registry.ConnectRegistry(u"", &hklm) != pw::kErrorSuccess) return 0;
  std::vector<pw::RegKey> open{hklm};
  for (const char* name : {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Explorer",
                           "Browser Helper Objects"}) {
    pw::RegKey next = 0;
    if (registry.OpenKey(open.back(), name, 0, pw::kKeyEnumerateSubKeys, &next) != 0) break;
    open.push_back(next);
  }
  std::string name;
  for (std::uint32_t i = 0; registry.EnumKey(open.back(), i, &name) == 0 && i < 100000; ++i) {
  }
  for (pw::RegKey key : open) registry.CloseKey(key);
  return 0;
}
