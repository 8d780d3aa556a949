// libFuzzer target: the whole module reader (PE headers, resources, version blocks, the
// certificate table) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "module/ModuleFacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pw::ModuleFacts facts =
      pw::ReadModuleFacts(std::string_view(reinterpret_cast<const char*>(data), size), nullptr);
  // Reading without a fault is the test; the facts themselves are held against references.
  static_cast<void>(facts);
  return 0;
}
