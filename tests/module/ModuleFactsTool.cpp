// Prints what the module reader makes of files, as JSON, for the tests that hold it against
// reference readers: pw_module_facts [--trust-store PEM] FILE...
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "module/ModuleFacts.h"
#include "module/TrustStore.h"
#include "platform/Digest.h"

namespace {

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

template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<pw::TrustStore> trust;
  nlohmann::json out = nlohmann::json::object();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
    const pw::ModuleFacts facts = pw::ReadModuleFacts(bytes, trust.get());
    const pw::Sha256Digest digest = pw::Sha256(bytes);
    nlohmann::json file;
    file["sha256"] = pw::LowerHex(digest.data(), digest.size());
    file["pe"] = facts.isPe;
    file["machine"] = MachineName(facts.machine);
    file["dll"] = facts.dll;
    if (facts.version) {
      file["version"] = {{"file_version", OrNull(facts.version->fileVersion)},
                         {"company", OrNull(facts.version->company)},
                         {"description", OrNull(facts.version->description)},
                         {"product", OrNull(facts.version->product)},
                         {"original_filename", OrNull(facts.version->originalFilename)}};
    } else {
      file["version"] = nullptr;
    }
    const pw::ModuleSignature& signature = facts.signature;
    file["signature"] = {{"state", StateName(signature.state)},
                         {"reason", signature.reason},
                         {"signer", OrNull(signature.signer)},
                         {"issuer", OrNull(signature.issuer)},
                         {"signed_at", OrNull(signature.signedAt)},
                         {"trusted", OrNull(signature.trusted)}};
    file["warnings"] = facts.warnings;
    out[arg] = file;
  }
  std::cout << out.dump(2) << "\n";
  return 0;
}
