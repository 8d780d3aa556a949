#pragma once
// The Authenticode signature of a PE image: the certificate table's PKCS #7 SignedData, and the
// parts of the file its digest covers (all but the checksum, the certificate table's directory
// entry and the table itself).
#include <string_view>
#include <vector>

#include "module/ModuleFacts.h"
#include "module/PeImage.h"

namespace pw {

struct SignedImage {
  std::vector<std::string_view> digested;  // the file's bytes the signed digest covers, in order
  std::string_view signedData;             // DER of the first PKCS #7 certificate entry
};

// Finds the signature (portable) and hands it to this build's verifier.
ModuleSignature ReadSignature(const PeImage& image, const TrustStore* trust);

// This build's verifier: the file's digest against the signed one first, then the signature over
// the signed attributes, only then the certificates (signer, time, chain).
ModuleSignature VerifySignedData(const SignedImage& image, const TrustStore* trust);

}  // namespace pw
