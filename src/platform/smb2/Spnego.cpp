/*
 * Builds and reads the DER wrapping that SPNEGO puts around login tokens. SpnegoInit wraps the
 * first token under a single offered mechanism, and SpnegoResponse wraps each later token, with a
 * mechListMic if one is given. ParseSpnegoAnswer reads the server's reply into a SpnegoAnswer, and
 * SpnegoChose checks that reply's mechanism against the one offered. Tlv, PutLength and Concat do
 * the encoding; ReadElement does the decoding.
 */
#include "platform/smb2/Spnego.h"

namespace pw::smb2 {
namespace {

constexpr std::uint8_t kSpnegoOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::uint8_t kNtlmOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
constexpr std::uint8_t kKrb5Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};

ByteView OidOf(Mechanism mechanism) {
  // Any mechanism other than Kerberos gets the NTLM identifier.
  return mechanism == Mechanism::Kerberos ? ByteView(kKrb5Oid) : ByteView(kNtlmOid);
}

// DER definite length: short form below 0x80, otherwise a count byte 0x8N followed by N big-endian
// bytes. For example, 300 gives 0x82 0x01 0x2C.
void PutLength(Bytes* out, std::size_t n) {
  if (n < 0x80) {
    out->push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFF) {
    out->push_back(0x81);
    out->push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out->push_back(0x82);
    out->push_back(static_cast<std::uint8_t>(n >> 8));
    out->push_back(static_cast<std::uint8_t>(n));
  } else {
    out->push_back(0x83);
    out->push_back(static_cast<std::uint8_t>(n >> 16));
    out->push_back(static_cast<std::uint8_t>(n >> 8));
    out->push_back(static_cast<std::uint8_t>(n));
  }
}

Bytes Tlv(std::uint8_t tag, ByteView content) {
  Bytes out{tag};
  PutLength(&out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One DER element: single-byte tags, definite lengths of at most four bytes.
struct Element {
  std::uint8_t tag = 0;
  ByteView content;
};
// On success, consumes one element from the front of *data; on failure, *data is left as it was.
bool ReadElement(ByteView* data, Element* out) {
  if (data->size() < 2) return false;
  out->tag = (*data)[0];
  std::size_t length = (*data)[1];
  std::size_t header = 2;
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    // For example, 04 81 90 gives count 1, length 0x90 (144) and a 3-byte header; a count of 0
    // (indefinite form) is refused.
    if (count == 0 || count > 4 || data->size() < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | (*data)[2 + i];
    header += count;
  }
  // Written as a subtraction so a huge four-byte length cannot overflow; header is at most
  // data->size() by the checks above.
  if (length > data->size() - header) return false;
  out->content = data->subspan(header, length);
  *data = data->subspan(header + length);
  return true;
}

}  // namespace

Bytes SpnegoMechTypes(Mechanism mechanism) { return Tlv(0x30, Tlv(0x06, OidOf(mechanism))); }

Bytes SpnegoInit(ByteView token, Mechanism mechanism) {
  Bytes mechTypes = Tlv(0xa0, SpnegoMechTypes(mechanism));
  Bytes mechToken = Tlv(0xa2, Tlv(0x04, token));
  Bytes init = Tlv(0xa0, Tlv(0x30, Concat({mechTypes, mechToken})));
  return Tlv(0x60, Concat({Tlv(0x06, kSpnegoOid), init}));
}

Bytes SpnegoResponse(ByteView token, ByteView mechListMic) {
  Bytes body = Tlv(0xa2, Tlv(0x04, token));
  if (!mechListMic.empty()) {
    Bytes mic = Tlv(0xa3, Tlv(0x04, mechListMic));
    body.insert(body.end(), mic.begin(), mic.end());
  }
  return Tlv(0xa1, Tlv(0x30, body));
}

Result ParseSpnegoAnswer(ByteView der, SpnegoAnswer* out) {
  *out = SpnegoAnswer{};
  Element outer, seq;
  if (!ReadElement(&der, &outer) || outer.tag != 0xa1) return kProtocolError;
  ByteView rest = outer.content;
  if (!ReadElement(&rest, &seq) || seq.tag != 0x30) return kProtocolError;
  ByteView fields = seq.content;
  // Starts below every tag, so the first field may be any of [0]..[3].
  int lastTag = -1;
  while (!fields.empty()) {
    Element field, inner;
    if (!ReadElement(&fields, &field)) return kProtocolError;
    // Context tags [0]..[3], each at most once and in order.
    if (field.tag < 0xa0 || field.tag > 0xa3 || field.tag <= lastTag) return kProtocolError;
    lastTag = field.tag;
    ByteView value = field.content;
    // Each field must hold exactly one element, with no bytes after it.
    if (!ReadElement(&value, &inner) || !value.empty()) return kProtocolError;
    switch (field.tag) {
      case 0xa0:
        // A one-byte ENUMERATED no higher than 3, so the cast yields only the four NegState
        // values.
        if (inner.tag != 0x0a || inner.content.size() != 1 || inner.content[0] > 3) {
          return kProtocolError;
        }
        out->state = static_cast<NegState>(inner.content[0]);
        break;
      case 0xa1:
        if (inner.tag != 0x06) return kProtocolError;
        out->supportedMech.assign(inner.content.begin(), inner.content.end());
        break;
      case 0xa2:
        if (inner.tag != 0x04) return kProtocolError;
        out->token.assign(inner.content.begin(), inner.content.end());
        break;
      // Only [3], the mechListMic, reaches here, given the tag range check.
      default:
        if (inner.tag != 0x04) return kProtocolError;
        out->mechListMic.assign(inner.content.begin(), inner.content.end());
        break;
    }
  }
  return kErrorSuccess;
}

bool SpnegoChose(const SpnegoAnswer& answer, Mechanism mechanism) {
  const ByteView oid = OidOf(mechanism);
  // An answer without supportedMech counts as agreeing with the mechanism offered.
  return answer.supportedMech.empty() ||
         std::equal(answer.supportedMech.begin(), answer.supportedMech.end(), oid.begin(),
                    oid.end());
}

}  // namespace pw::smb2
