#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/MessageText.h"
#include "platform/PlatformServices.h"
#include "platform/ServiceControl.h"
#include "platform/smb2/Errors.h"

namespace pw {
namespace {

struct Declared {
  Result value = 0;
  std::string file;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result ParseValue(const std::string& digits) {
  return static_cast<Result>(std::stoul(digits, nullptr, 0));
}

// Every result code the sources declare, as written there: `constexpr Result kName = value;` and
// the members of `enum : Result { ... }`. The Windows sources are left out: there the system's own
// table speaks.
std::map<std::string, Declared> DeclaredCodes() {
  const std::regex constant(R"(constexpr\s+Result\s+(k\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)[uU]?\s*;)");
  const std::regex enumeration(R"(enum\s*(?:\w+\s*)?:\s*Result\s*\{([^}]*)\})");
  const std::regex member(R"((k\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)[uU]?)");
  std::map<std::string, Declared> codes;
  const std::filesystem::path root = PW_SOURCE_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::filesystem::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) {
      continue;
    }
    const std::string relative = path.lexically_relative(root).generic_string();
    if (relative.find("win32/") != std::string::npos) continue;
    const std::string text = ReadFile(path);
    // The expressions run only where a declaration starts: std::regex over whole files is slow.
    for (std::size_t at = text.find("constexpr Result"); at != std::string::npos;
         at = text.find("constexpr Result", at + 1)) {
      const std::string part = text.substr(at, 200);
      std::smatch match;
      if (std::regex_search(part, match, constant) && match.position(0) == 0) {
        codes[match[1]] = {ParseValue(match[2]), relative};
      }
    }
    for (std::size_t at = text.find("enum"); at != std::string::npos;
         at = text.find("enum", at + 1)) {
      const std::string part = text.substr(at, text.find('}', at) - at + 1);
      std::smatch match;
      if (!std::regex_search(part, match, enumeration) || match.position(0) != 0) continue;
      const std::string body = match[1];
      for (std::sregex_iterator m(body.begin(), body.end(), member), end; m != end; ++m) {
        codes[(*m)[1]] = {ParseValue((*m)[2]), relative};
      }
    }
  }
  return codes;
}

TEST(PosixMessageText, EveryCodeTheSourcesDeclareHasAText) {
  const std::map<std::string, Declared> codes = DeclaredCodes();
  // The walk reads what the compiler reads: constants of each kind, one laid over two lines.
  const std::pair<const char*, Result> known[] = {
      {"kErrorCancelled", kErrorCancelled},
      {"kErrorTimeout", kErrorTimeout},
      {"kErrorServiceRequestTimeout", kErrorServiceRequestTimeout},
      {"kRpcBadStubData", kRpcBadStubData},
      {"kEPointer", kEPointer},
      {"kPwHiveUnreadable", kPwHiveUnreadable},
      {"kPipeDenied", smb2::kPipeDenied},
  };
  for (const auto& [name, value] : known) {
    auto it = codes.find(name);
    ASSERT_NE(it, codes.end()) << name;
    EXPECT_EQ(it->second.value, value) << name;
  }
  for (const auto& [name, code] : codes) {
    if (name == "kNotAnswered") continue;  // a batch call's placeholder until it is answered
    EXPECT_FALSE(SystemMessages().FormatMessageText(code.value).empty())
        << name << " (" << FormatResultCode(code.value) << ") in " << code.file;
  }
}

}  // namespace
}  // namespace pw
