// Prints what the module reader makes of files, as JSON, for the tests that hold it against
// reference readers: pw_module_facts [--trust-store PEM] FILE...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/ModuleFacts.h"
#include "module/TrustStore.h"
#include "platform/Digest.h"

namespace {

// The "?" after the switch is reached only by a value outside the listed enumerators.
const char* MachineName(pw::ModuleMachine machine) {
  switch (machine) {
    case pw::ModuleMachine::kX86:
      return "x86";
    case pw::ModuleMachine::kX64:
      return "x64";
    case pw::ModuleMachine::kArm64:
      return "arm64";
    case pw::ModuleMachine::kArm64Ec:
      return "arm64ec";
    case pw::ModuleMachine::kArm:
      return "arm";
    case pw::ModuleMachine::kOther:
      return "other";
  }
  return "?";
}

const char* StateName(pw::SignatureState state) {
  switch (state) {
    case pw::SignatureState::kSigned:
      return "signed";
    case pw::SignatureState::kUnsigned:
      return "unsigned";
    case pw::SignatureState::kAltered:
      return "altered";
    case pw::SignatureState::kUnreadable:
      return "unreadable";
  }
  return "?";
}

// JSON by hand: the tool is also cross-built for Windows, where no JSON library is at hand.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Each overload writes an empty optional as JSON null.
std::string Json(const std::optional<std::string>& text) { return text ? Quoted(*text) : "null"; }
std::string Json(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "null"; }
std::string Json(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "null"; }

std::string Object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // The separator is added only once out holds more than the opening brace, so the first member
    // gets none.
    out += (out.size() > 1 ? ", " : "") + Quoted(name) + ": " + value;
  }
  return out + "}";
}

}  // namespace

// Arguments are handled in order, so a --trust-store applies only to the files named after it. Any
// failure exits with 2 before anything is written to standard output, because the JSON is printed
// only at the end.
int main(int argc, char** argv) {
  std::unique_ptr<pw::TrustStore> trust;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing --trust-store with nothing after it fails this test, so it is then opened as a
    // file of that name.
    if (arg == "--trust-store" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      const std::string pem((std::istreambuf_iterator<char>(in)), {});
      std::string error;
      trust = pw::TrustStore::FromPem(pem, &error);
      if (!trust) {
        std::cerr << "trust store: " << error << "\n";
        return 2;
      }
      continue;
    }
    std::ifstream in(arg, std::ios::binary);
    if (!in) {
      std::cerr << arg << ": cannot be opened\n";
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // trust is null when no store was given before this file.
    const pw::ModuleFacts facts = pw::ReadModuleFacts(bytes, trust.get());
    const pw::Sha256Digest digest = pw::Sha256(bytes);
    // The version member stays null unless the reader found a version resource.
    std::string version = "null";
    if (facts.version) {
      version = Object({{"file_version", Json(facts.version->fileVersion)},
                        {"company", Json(facts.version->company)},
                        {"description", Json(facts.version->description)},
                        {"product", Json(facts.version->product)},
                        {"original_filename", Json(facts.version->originalFilename)}});
    }
    const pw::ModuleSignature& signature = facts.signature;
    std::string warnings = "[";
    for (const std::string& warning : facts.warnings) {
      // The warnings array is built the same way Object separates its members.
      warnings += (warnings.size() > 1 ? ", " : "") + Quoted(warning);
    }
    warnings += "]";
    // Results are keyed by the path exactly as given. The same path named twice produces two
    // members with one key.
    files.emplace_back(arg,
                       Object({{"sha256", Quoted(pw::LowerHex(digest.data(), digest.size()))},
                               {"pe", facts.isPe ? "true" : "false"},
                               {"machine", Quoted(MachineName(facts.machine))},
                               {"dll", facts.dll ? "true" : "false"},
                               {"version", version},
                               {"signature", Object({{"state", Quoted(StateName(signature.state))},
                                                     {"reason", Quoted(signature.reason)},
                                                     {"signer", Json(signature.signer)},
                                                     {"issuer", Json(signature.issuer)},
                                                     {"signed_at", Json(signature.signedAt)},
                                                     {"trusted", Json(signature.trusted)}})},
                               {"warnings", warnings}}));
  }
  std::cout << Object(files) << "\n";
  return 0;
}
