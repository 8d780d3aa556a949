#pragma once
// What a module file is: read from its bytes alone, never trusting an offset or a size in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

enum class ModuleMachine : std::uint8_t { kX86, kX64, kArm64, kArm64Ec, kArm, kOther };

// The version resource's fixed file version and string table (the first language found).
struct ModuleVersion {
  std::optional<std::string> fileVersion;  // "1.2.3.4"
  std::optional<std::string> company;
  std::optional<std::string> description;
  std::optional<std::string> product;
  std::optional<std::string> originalFilename;
};

enum class SignatureState : std::uint8_t { kSigned, kUnsigned, kAltered, kUnreadable };

struct ModuleSignature {
  SignatureState state = SignatureState::kUnsigned;
  // Why unsigned, altered or unreadable; for a signed file, what was not judged (a timestamp
  // that does not verify, a chain to no given root).
  std::string reason;
  std::optional<std::string> signer;  // the signing certificate's subject common name
  std::optional<std::string> issuer;  // the signing certificate's issuer's common name
  // Unix seconds, from a counter-signature or RFC 3161 timestamp that verifies; null otherwise.
  std::optional<std::int64_t> signedAt;
  // True only with a chain to a root of the trust store given; null without one (or where
  // this build does not judge chains); never set for an altered or unreadable signature.
  std::optional<bool> trusted;
};

struct ModuleFacts {
  bool isPe = false;  // false: none of the fields below apply
  ModuleMachine machine = ModuleMachine::kOther;
  bool dll = false;
  std::optional<ModuleVersion> version;
  ModuleSignature signature;
  std::vector<std::string> warnings;  // what was malformed and passed over
};

// PEM roots a signature's chain may end in (--trust-store FILE): module/TrustStore.h.
class TrustStore;

// Never throws: a malformed file gives what could be read and warnings, or isPe false with the
// signature unreadable and its reason.
ModuleFacts ReadModuleFacts(std::string_view bytes, const TrustStore* trust);

}  // namespace pw
