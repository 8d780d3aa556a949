// The Windows build reads no signature yet: it says so rather than judge one.
#include "module/Authenticode.h"
#include "module/TrustStore.h"

namespace pw {

ModuleSignature VerifySignedData(const SignedImage&, const TrustStore*) {
  ModuleSignature signature;
  signature.state = SignatureState::kUnreadable;
  signature.reason = "not read in this build: the Windows build does not verify signatures yet";
  return signature;
}

std::unique_ptr<TrustStore> TrustStore::FromPem(std::string_view, std::string* error) {
  *error = "not read in this build: the Windows build does not verify signatures yet";
  return nullptr;
}

}  // namespace pw
