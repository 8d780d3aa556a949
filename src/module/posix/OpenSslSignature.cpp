// Authenticode through OpenSSL's PKCS #7 and X.509 code; the file digest through the system's
// digests (nettle). Nothing of ASN.1 is decoded here beyond walking two SEQUENCE headers.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "module/Authenticode.h"
#include "module/TrustStore.h"
#include "platform/Digest.h"

namespace pw {
namespace {

// Compared against ObjectText's dotted form rather than by NID.
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA
constexpr const char* kRfc3161Oid = "1.3.6.1.4.1.311.3.3.1";       // Microsoft's RFC 3161 slot

// Adapts an OpenSSL free function into a unique_ptr deleter, so each handle below is released on
// every return path.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using X509SigPtr = Owned<X509_SIG, X509_SIG_free>;
using TstInfoPtr = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using SignerInfoPtr = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using Asn1TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// PKCS7_get0_signers returns a stack whose certificates belong to the PKCS7 object, so only the
// stack itself is freed.
void FreeSigners(STACK_OF(X509) * signers) { sk_X509_free(signers); }
using SignersPtr = Owned<STACK_OF(X509), FreeSigners>;

// Owns the one X509_STORE that holds the roots read by FromPem; copying is deleted so the
// destructor frees the store exactly once.
class OpenSslTrustStore : public TrustStore {
 public:
  OpenSslTrustStore() : m_store(X509_STORE_new()) {}
  ~OpenSslTrustStore() override { X509_STORE_free(m_store); }
  OpenSslTrustStore(const OpenSslTrustStore&) = delete;
  OpenSslTrustStore& operator=(const OpenSslTrustStore&) = delete;
  X509_STORE* Store() const { return m_store; }

 private:
  X509_STORE* m_store;
};

// Gives the dotted numeric form of an OID (the last argument asks for numbers, not names), cut to
// 127 characters.
std::string ObjectText(const ASN1_OBJECT* object) {
  char text[128] = {};
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

// Only these four digests are computed; any other gives nullopt, which callers treat as an
// unverified timestamp or an unreadable signature.
std::optional<DigestAlgorithm> AlgorithmOf(const ASN1_OBJECT* object) {
  switch (OBJ_obj2nid(object)) {
    case NID_sha1:
      return DigestAlgorithm::kSha1;
    case NID_sha256:
      return DigestAlgorithm::kSha256;
    case NID_sha384:
      return DigestAlgorithm::kSha384;
    case NID_sha512:
      return DigestAlgorithm::kSha512;
    default:
      return std::nullopt;
  }
}

// A view into the ASN1_STRING's bytes, valid only while the object that owns them lives.
std::string_view View(const ASN1_STRING* text) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
          static_cast<std::size_t>(ASN1_STRING_length(text))};
}

// Gives the first common name as UTF-8, or otherwise the whole name on one line in RFC 2253 form;
// gives nullopt for a null name or a common name that cannot be converted.
std::optional<std::string> NameText(const X509_NAME* name) {
  if (name == nullptr) return std::nullopt;
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index >= 0) {
    unsigned char* utf8 = nullptr;
    const int size =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (size < 0) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return text;
  }
  // No common name: the whole name, one line.
  BioPtr out(BIO_new(BIO_s_mem()));
  // Removing ASN1_STRFLGS_ESC_MSB keeps bytes above 0x7F as they are instead of escaping them.
  X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The difference from the epoch comes back as days and seconds: 1 day and 3600 seconds give 90000.
std::optional<std::int64_t> UnixSeconds(const ASN1_TIME* time) {
  Asn1TimePtr epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0;
  int seconds = 0;
  if (time == nullptr || !ASN1_TIME_diff(&days, &seconds, epoch.get(), time)) return std::nullopt;
  return std::int64_t{days} * 86400 + seconds;
}

// Takes the earliest queued error and empties the queue, so a stale error cannot show up in a
// later message.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The signer's signature value, the text a timestamp or counter-signature vouches for.
std::string_view SignatureValue(const PKCS7_SIGNER_INFO* signer) {
  return View(signer->enc_digest);
}

// An RFC 3161 token: its own signature over the TSTInfo and its imprint of the signature value.
std::optional<std::int64_t> TimestampTime(const ASN1_TYPE* value, const PKCS7_SIGNER_INFO* signer) {
  // Parses the token and requires TSTInfo content, then checks the token's signature over it. It
  // then requires the imprint to equal the digest of the signer's signature value, so the time
  // vouches for this signature only.
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
  const unsigned char* p = value->value.sequence->data;
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
  if (!token || !PKCS7_type_is_signed(token.get()) || token->d.sign->contents == nullptr ||
      OBJ_obj2nid(token->d.sign->contents->type) != NID_id_smime_ct_TSTInfo) {
    return std::nullopt;
  }
  const ASN1_TYPE* content = token->d.sign->contents->d.other;
  if (content == nullptr || content->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const std::string_view tst = View(content->value.octet_string);
  BioPtr in(BIO_new_mem_buf(tst.data(), static_cast<int>(tst.size())));
  // PKCS7_NOVERIFY checks the signature without building a chain for the timestamp's certificate.
  if (PKCS7_verify(token.get(), nullptr, nullptr, in.get(), nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const unsigned char* q = reinterpret_cast<const unsigned char*>(tst.data());
  TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, static_cast<long>(tst.size())));
  if (!info) return std::nullopt;
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const auto algorithm = AlgorithmOf(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
  if (!algorithm ||
      DigestOf(*algorithm, {SignatureValue(signer)}) != View(TS_MSG_IMPRINT_get_msg(imprint))) {
    return std::nullopt;
  }
  return UnixSeconds(TS_TST_INFO_get_time(info.get()));
}

// A PKCS #9 counter-signature: its digest of the signature value, and its signature over its
// attributes by a certificate the signature carries.
std::optional<std::int64_t> CounterSignatureTime(const ASN1_TYPE* value, PKCS7* p7,
                                                 const PKCS7_SIGNER_INFO* signer) {
  // The counter-signer's messageDigest must match the digest of the outer signature value before
  // its own signature is checked.
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
  const unsigned char* p = value->value.sequence->data;
  SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
  if (!counter || counter->issuer_and_serial == nullptr) return std::nullopt;
  const auto algorithm = AlgorithmOf(counter->digest_alg->algorithm);
  const ASN1_TYPE* digest = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_messageDigest);
  if (!algorithm || digest == nullptr || digest->type != V_ASN1_OCTET_STRING ||
      DigestOf(*algorithm, {SignatureValue(signer)}) != View(digest->value.octet_string)) {
    return std::nullopt;
  }
  // The counter-signer's certificate is looked up by issuer and serial among the certificates the
  // outer signature carries.
  X509* certificate = X509_find_by_issuer_and_serial(
      p7->d.sign->cert, counter->issuer_and_serial->issuer, counter->issuer_and_serial->serial);
  if (certificate == nullptr) return std::nullopt;
  unsigned char* attributes = nullptr;
  // The signed attributes are re-encoded as the DER SET that the counter-signature covers.
  const int size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr), &attributes,
                                 ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (size <= 0) return std::nullopt;
  MdCtxPtr context(EVP_MD_CTX_new());
  const EVP_MD* md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
  const bool verified = md != nullptr &&
                        EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr,
                                             X509_get0_pubkey(certificate)) == 1 &&
                        EVP_DigestVerify(context.get(), counter->enc_digest->data,
                                         static_cast<std::size_t>(counter->enc_digest->length),
                                         attributes, static_cast<std::size_t>(size)) == 1;
  OPENSSL_free(attributes);
  // Cleared whatever the outcome, so that errors from a failed check do not linger into later
  // messages.
  ERR_clear_error();
  if (!verified) return std::nullopt;
  const ASN1_TYPE* time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (time == nullptr || (time->type != V_ASN1_UTCTIME && time->type != V_ASN1_GENERALIZEDTIME)) {
    return std::nullopt;
  }
  // One union member serves both time types, since each is an ASN1_TIME string.
  return UnixSeconds(time->value.utctime);
}

// Tries each unauthenticated attribute that is an RFC 3161 token or a counter-signature, in order,
// and returns the first time that verifies. A failing attribute sets *note, which the caller drops
// once any time verifies.
std::optional<std::int64_t> SigningTime(PKCS7* p7, const PKCS7_SIGNER_INFO* signer,
                                        std::string* note) {
  const int count = sk_X509_ATTRIBUTE_num(signer->unauth_attr);
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    std::optional<std::int64_t> time;
    if (ObjectText(type) == kRfc3161Oid) {
      time = TimestampTime(X509_ATTRIBUTE_get0_type(attribute, 0), signer);
    } else if (OBJ_obj2nid(type) == NID_pkcs9_countersignature) {
      time = CounterSignatureTime(X509_ATTRIBUTE_get0_type(attribute, 0), p7, signer);
    } else {
      continue;
    }
    if (time) return time;
    *note = "its timestamp does not verify";
  }
  return std::nullopt;
}

ModuleSignature WithState(SignatureState state, std::string reason) {
  ModuleSignature signature;
  signature.state = state;
  signature.reason = std::move(reason);
  return signature;
}

}  // namespace

// Runs its checks in a fixed order. It parses the SignedData and extracts the file digest from the
// SpcIndirectDataContent. It compares that digest with the digest of the file's regions, then
// verifies the signature over the content. Last, it reads the signer, the time and, given an
// OpenSSL store, the chain.
ModuleSignature VerifySignedData(const SignedImage& image, const TrustStore* trust) {
  const auto* der = reinterpret_cast<const unsigned char*>(image.signedData.data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, static_cast<long>(image.signedData.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign->contents == nullptr) {
    ERR_clear_error();
    return WithState(SignatureState::kUnreadable, "the signature is not PKCS #7 signed data");
  }
  const PKCS7* content = p7->d.sign->contents;
  if (ObjectText(content->type) != kIndirectDataOid || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_SEQUENCE) {
    return WithState(SignatureState::kUnreadable, "the signature does not sign a file digest");
  }
  // SpcIndirectDataContent: SEQUENCE { data, DigestInfo }. Its digest in the signed attributes
  // covers the SEQUENCE's contents, not its tag and length.
  const ASN1_STRING* sequence = content->d.other->value.sequence;
  const unsigned char* at = sequence->data;
  long length = 0;
  int tag = 0;
  int tagClass = 0;
  // A return value with bit 0x80 set marks a malformed header.
  if ((ASN1_get_object(&at, &length, &tag, &tagClass, sequence->length) & 0x80) != 0 ||
      tag != V_ASN1_SEQUENCE) {
    ERR_clear_error();
    return WithState(SignatureState::kUnreadable, "the signed file digest cannot be read");
  }
  // After the outer header, at points to the first element; the contents' start and length are
  // kept for PKCS7_verify below.
  const unsigned char* contentStart = at;
  const long contentLength = length;
  const unsigned char* end = at + length;
  long dataLength = 0;
  if ((ASN1_get_object(&at, &dataLength, &tag, &tagClass, end - at) & 0x80) != 0) {
    ERR_clear_error();
    return WithState(SignatureState::kUnreadable, "the signed file digest cannot be read");
  }
  // The first element's header was already passed, so skipping its contents leaves at on the
  // DigestInfo.
  at += dataLength;
  X509SigPtr digestInfo(d2i_X509_SIG(nullptr, &at, end - at));
  if (!digestInfo) {
    ERR_clear_error();
    return WithState(SignatureState::kUnreadable, "the signed file digest cannot be read");
  }
  const X509_ALGOR* algorithmId = nullptr;
  const ASN1_OCTET_STRING* signedDigest = nullptr;
  X509_SIG_get0(digestInfo.get(), &algorithmId, &signedDigest);
  // The algorithm comes from the signed DigestInfo, so the file is hashed the same way it was
  // signed.
  const auto algorithm = AlgorithmOf(algorithmId->algorithm);
  if (!algorithm) {
    return WithState(SignatureState::kUnreadable, "the signature's file digest is " +
                                                      ObjectText(algorithmId->algorithm) +
                                                      ", which this reader does not compute");
  }
  // The file first: no certificate is looked at for a file that is not the one signed.
  if (DigestOf(*algorithm, image.digested) != View(signedDigest)) {
    return WithState(SignatureState::kAltered, "the file's digest differs from the signed one");
  }
  // Passing the SEQUENCE's contents lets PKCS7_verify compare them with the messageDigest of the
  // signed attributes and check the signature over those attributes.
  BioPtr signedContent(BIO_new_mem_buf(contentStart, static_cast<int>(contentLength)));
  // PKCS7_NOVERIFY builds no chain here; the trust store judges the chain below.
  if (PKCS7_verify(p7.get(), nullptr, nullptr, signedContent.get(), nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return WithState(SignatureState::kAltered,
                     "the signature over the signed attributes does not verify: " + OpenSslError());
  }

  ModuleSignature signature = WithState(SignatureState::kSigned, "");
  // The first signer certificate and the first signer info are taken as the signature's; any
  // further signer is not examined.
  SignersPtr signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (!signers || sk_X509_num(signers.get()) < 1 || sk_PKCS7_SIGNER_INFO_num(infos) < 1) {
    ERR_clear_error();
    return WithState(SignatureState::kUnreadable, "the signing certificate is not in the file");
  }
  X509* signer = sk_X509_value(signers.get(), 0);
  signature.signer = NameText(X509_get_subject_name(signer));
  signature.issuer = NameText(X509_get_issuer_name(signer));
  std::string timeNote;
  signature.signedAt = SigningTime(p7.get(), sk_PKCS7_SIGNER_INFO_value(infos, 0), &timeNote);
  // A time note is kept only when no time verified; a later chain failure replaces it.
  if (!timeNote.empty() && !signature.signedAt) signature.reason = timeNote;

  // A null store, or a TrustStore of another type, leaves trusted null.
  const auto* store = dynamic_cast<const OpenSslTrustStore*>(trust);
  if (store != nullptr) {
    StoreCtxPtr context(X509_STORE_CTX_new());
    // The certificates carried in the signature serve as untrusted intermediates, so only the
    // store's roots can end the chain.
    X509_STORE_CTX_init(context.get(), store->Store(), signer, p7->d.sign->cert);
    // A timestamped signature stays good after its certificate expires, as Windows judges it.
    if (signature.signedAt) {
      // Validity periods are checked at the verified signing time instead of the current time.
      X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(*signature.signedAt));
    }
    signature.trusted = X509_verify_cert(context.get()) == 1;
    if (!*signature.trusted) {
      const std::string why =
          X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
      signature.reason = "no chain to a root of the trust store: " + why;
    }
    ERR_clear_error();
  }
  return signature;
}

// Reads PEM certificates one by one, adding each to the store, until a read fails. It then
// inspects that final failure to tell the end of the text from a broken block.
std::unique_ptr<TrustStore> TrustStore::FromPem(std::string_view pem, std::string* error) {
  auto store = std::make_unique<OpenSslTrustStore>();
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  int count = 0;
  while (true) {
    X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    const int added = X509_STORE_add_cert(store->Store(), certificate);
    // X509_STORE_add_cert takes its own reference, so the parsed copy is freed here.
    X509_free(certificate);
    if (added != 1) {
      *error = "a certificate of the trust store cannot be added: " + OpenSslError();
      return nullptr;
    }
    ++count;
  }
  // The end of the text reads as "no start line"; anything else is a broken block.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  if (last != 0 &&
      !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    *error = "the trust store holds a certificate that cannot be read";
    return nullptr;
  }
  // A text with no certificate is refused rather than yielding a store that trusts nothing.
  if (count == 0) {
    *error = "the trust store holds no certificate";
    return nullptr;
  }
  return store;
}

}  // namespace pw
