// Authenticode through the system's CryptoAPI: crypt32 decodes the PKCS #7 message, checks the
// signature over the signed attributes and the digest of the signed content; wintrust's
// decoder reads the signed file digest. Timestamps and chains are not judged in this build.
#include <windows.h>
// windows.h first: the crypto headers need its types.
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <string>
#include <vector>

#include "module/Authenticode.h"
#include "module/TrustStore.h"
#include "platform/Digest.h"
#include "platform/TextEncoding.h"

namespace pw {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Deleters for unique_ptr, so that each early return below releases the message, the store, the
// certificate and the decoded structure.
struct MessageCloser {
  void operator()(void* msg) const { CryptMsgClose(msg); }
};
struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

ModuleSignature WithState(SignatureState state, std::string reason) {
  ModuleSignature signature;
  signature.state = state;
  signature.reason = std::move(reason);
  return signature;
}

// Asks for the size first and then fills a buffer of that size; any failure gives an empty vector,
// so callers treat empty as "not there".
std::vector<BYTE> Param(HCRYPTMSG msg, DWORD type, DWORD index) {
  DWORD size = 0;
  if (!CryptMsgGetParam(msg, type, index, nullptr, &size)) return {};
  std::vector<BYTE> value(size);
  if (!CryptMsgGetParam(msg, type, index, value.data(), &size)) return {};
  // The second call may report fewer bytes than the first one asked for, so the vector is cut to
  // what was written.
  value.resize(size);
  return value;
}

// A null OID becomes an empty string, which matches no algorithm and so gives nullopt.
std::optional<DigestAlgorithm> AlgorithmOf(const char* oid) {
  const std::string text = oid != nullptr ? oid : "";
  if (text == szOID_OIWSEC_sha1) return DigestAlgorithm::kSha1;
  if (text == szOID_NIST_sha256) return DigestAlgorithm::kSha256;
  if (text == szOID_NIST_sha384) return DigestAlgorithm::kSha384;
  if (text == szOID_NIST_sha512) return DigestAlgorithm::kSha512;
  return std::nullopt;
}

// flags 0 names the subject and CERT_NAME_ISSUER_FLAG names the issuer; the returned count
// includes the terminator, so 1 or less means an empty name.
std::optional<std::string> NameOf(const CERT_CONTEXT* cert, DWORD flags) {
  wchar_t name[512] = {};
  const DWORD size = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, flags,
                                        const_cast<char*>(szOID_COMMON_NAME), name, 512);
  if (size <= 1) {
    // No common name: the simple display name the system gives.
    if (CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, 512) <= 1) {
      return std::nullopt;
    }
  }
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(name));
}

}  // namespace

// The steps run in a fixed order: decode the message, require signed data over an indirect-data
// digest, compare that digest with the file, then find the signer and verify the signature; each
// failure returns at once with its state. The TrustStore argument is not used.
ModuleSignature VerifySignedData(const SignedImage& image, const TrustStore*) {
  std::unique_ptr<void, MessageCloser> msg(
      CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  // TRUE marks this update as the final one, so the whole blob has to be one complete message.
  if (!msg || !CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(image.signedData.data()),
                              static_cast<DWORD>(image.signedData.size()), TRUE)) {
    return WithState(SignatureState::kUnreadable, "the signature is not PKCS #7 signed data");
  }
  const std::vector<BYTE> type = Param(msg.get(), CMSG_TYPE_PARAM, 0);
  // The type parameter is a single DWORD, so any other size is treated as unreadable.
  if (type.size() != sizeof(DWORD) || *reinterpret_cast<const DWORD*>(type.data()) != CMSG_SIGNED) {
    return WithState(SignatureState::kUnreadable, "the signature is not PKCS #7 signed data");
  }
  const std::vector<BYTE> innerType = Param(msg.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0);
  const std::vector<BYTE> content = Param(msg.get(), CMSG_CONTENT_PARAM, 0);
  // The inner content type comes back as a NUL-terminated OID string, which is then compared as
  // text.
  if (innerType.empty() ||
      std::string(reinterpret_cast<const char*>(innerType.data())) != SPC_INDIRECT_DATA_OBJID ||
      content.empty()) {
    return WithState(SignatureState::kUnreadable, "the signature does not sign a file digest");
  }
  SPC_INDIRECT_DATA_CONTENT* indirect = nullptr;
  DWORD indirectSize = 0;
  // With CRYPT_DECODE_ALLOC_FLAG and no decode parameters the result is allocated with LocalAlloc,
  // which is why LocalFreer releases it.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, SPC_INDIRECT_DATA_CONTENT_STRUCT, content.data(),
                           static_cast<DWORD>(content.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &indirect, &indirectSize)) {
    return WithState(SignatureState::kUnreadable, "the signed file digest cannot be read");
  }
  std::unique_ptr<void, LocalFreer> indirectOwner(indirect);
  const auto algorithm = AlgorithmOf(indirect->DigestAlgorithm.pszObjId);
  if (!algorithm) {
    return WithState(
        SignatureState::kUnreadable,
        std::string("the signature's file digest is ") +
            (indirect->DigestAlgorithm.pszObjId ? indirect->DigestAlgorithm.pszObjId : "unnamed") +
            ", which this reader does not compute");
  }
  // The file first: no certificate is looked at for a file that is not the one signed.
  const std::string_view signedDigest(reinterpret_cast<const char*>(indirect->Digest.pbData),
                                      indirect->Digest.cbData);
  // Both sides are raw digest bytes, and image.digested holds the pieces of the file that are
  // hashed.
  if (DigestOf(*algorithm, image.digested) != signedDigest) {
    return WithState(SignatureState::kAltered, "the file's digest differs from the signed one");
  }

  // The signer's CERT_INFO carries the issuer and serial number that pick the signer's certificate
  // out of the certificates the message carries.
  const std::vector<BYTE> signerInfo = Param(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0);
  std::unique_ptr<void, StoreCloser> store(
      CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
  if (signerInfo.empty() || !store) {
    return WithState(SignatureState::kUnreadable, "the signing certificate is not in the file");
  }
  std::unique_ptr<const CERT_CONTEXT, CertificateFreer> signer(CertGetSubjectCertificateFromStore(
      store.get(), kEncoding, reinterpret_cast<CERT_INFO*>(const_cast<BYTE*>(signerInfo.data()))));
  if (!signer) {
    return WithState(SignatureState::kUnreadable, "the signing certificate is not in the file");
  }
  // This checks the signer's signature with the public key of the certificate that was found, so a
  // certificate from elsewhere cannot stand in for it.
  if (!CryptMsgControl(msg.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo)) {
    return WithState(SignatureState::kAltered,
                     "the signature over the signed attributes does not verify");
  }
  ModuleSignature signature =
      WithState(SignatureState::kSigned, "its timestamp and chain are not judged in this build");
  signature.signer = NameOf(signer.get(), 0);
  signature.issuer = NameOf(signer.get(), CERT_NAME_ISSUER_FLAG);
  return signature;
}

// This always fails, and error must be non-null because it is written without a check.
std::unique_ptr<TrustStore> TrustStore::FromPem(std::string_view, std::string* error) {
  *error = "not read in this build: the Windows build does not judge chains";
  return nullptr;
}

}  // namespace pw
