/*
 * Locates the PKCS #7 signature in a parsed PE image's certificate table and hands it to
 * VerifySignedData, along with the file regions its digest covers. ReadSignature first checks that
 * the table lies inside the file, after the headers. It also checks that the checksum, the table's
 * directory entry and the table come in that order without overlap. Only then does it walk the
 * table's entries.
 */
#include "module/Authenticode.h"

namespace pw {
namespace {

constexpr std::uint16_t kPkcsSignedData = 0x0002;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
constexpr int kMaxCertificateEntries = 64;

ModuleSignature Unreadable(std::string reason) {
  ModuleSignature signature;
  signature.state = SignatureState::kUnreadable;
  signature.reason = std::move(reason);
  return signature;
}

}  // namespace

ModuleSignature ReadSignature(const PeImage& image, const TrustStore* trust) {
  const std::string_view bytes = image.bytes;
  const PeDirectory table = image.Directory(kPeCertificateDirectory);
  if (table.size == 0 || !image.certificateEntryOffset) {
    ModuleSignature signature;
    signature.state = SignatureState::kUnsigned;
    signature.reason = "no signature in the file; a catalog of the system may vouch for it";
    return signature;
  }
  // The certificate table's address is a file offset, after the headers and inside the file.
  if (table.address < image.sizeOfHeaders || table.address > bytes.size() ||
      table.size > bytes.size() - table.address) {
    return Unreadable("the certificate table lies outside the file");
  }
  const std::size_t entryOffset = *image.certificateEntryOffset;
  // This order keeps the four digested slices below in sequence and stops their lengths from
  // underflowing.
  if (image.checksumOffset + 4 > entryOffset || entryOffset + 8 > table.address) {
    return Unreadable("the certificate table's directory entry overlaps the checksum");
  }
  const std::string_view certificates = bytes.substr(table.address, table.size);
  std::string_view signedData;
  std::size_t at = 0;
  for (int i = 0; i < kMaxCertificateEntries && at + 8 <= certificates.size(); ++i) {
    const std::uint32_t length = *ReadU32(certificates, at);
    const std::uint16_t type = *ReadU16(certificates, at + 6);
    // An entry's length counts its own 8-byte header, so a length below 8 would never advance the
    // walk.
    if (length < 8 || length > certificates.size() - at) {
      return Unreadable("a certificate entry runs past the certificate table");
    }
    if (type == kPkcsSignedData) {
      signedData = certificates.substr(at + 8, length - 8);
      break;
    }
    // Entries start on 8-byte boundaries, so a length of 13 moves on by 16.
    at += (std::size_t{length} + 7) & ~std::size_t{7};
  }
  if (signedData.empty()) {
    return Unreadable("the certificate table holds no PKCS #7 signature");
  }
  SignedImage signedImage;
  signedImage.signedData = signedData;
  const std::size_t tableEnd = std::size_t{table.address} + table.size;
  // The slices cover everything except the 4-byte checksum, the 8-byte directory entry and the
  // table itself, in file order.
  signedImage.digested = {
      bytes.substr(0, image.checksumOffset),
      bytes.substr(image.checksumOffset + 4, entryOffset - (image.checksumOffset + 4)),
      bytes.substr(entryOffset + 8, table.address - (entryOffset + 8)), bytes.substr(tableEnd)};
  return VerifySignedData(signedImage, trust);
}

}  // namespace pw
