#include "platform/rpc/WinregStubs.h"

#include <algorithm>

namespace pw::rpc {
namespace {

void WriteHandle(ByteWriter& w, const PolicyHandle& handle) { w.Append(handle); }

// An RRP_UNICODE_STRING counting the terminating zero, then its deferred array.
void WriteCountedName(ByteWriter& w, const std::u16string& name) {
  const std::uint32_t units = static_cast<std::uint32_t>(name.size() + 1);
  const std::uint16_t bytes = static_cast<std::uint16_t>(units * 2);
  w.U16(bytes);
  w.U16(bytes);
  w.U32(0x00020000);  // referent
  WriteVaryingUtf16(w, name);
}

}  // namespace

Bytes EncodeOpenHklm(std::uint32_t access) {
  ByteWriter w;
  w.U32(0);  // system_name: null pointer
  w.U32(access);
  return w.Take();
}

Bytes EncodeOpenKey(const PolicyHandle& parent, const std::u16string& name, std::uint32_t options,
                    std::uint32_t access) {
  ByteWriter w;
  WriteHandle(w, parent);
  WriteCountedName(w, name);
  w.U32(options);
  w.U32(access);
  return w.Take();
}

Bytes EncodeEnumKey(const PolicyHandle& key, std::uint32_t index) {
  constexpr std::uint16_t kNameBytes = 1024;  // room for any registry key name
  ByteWriter w;
  WriteHandle(w, key);
  w.U32(index);
  // name: an empty buffer of 512 units for the server to fill.
  w.U16(0);
  w.U16(kNameBytes);
  w.U32(0x00020000);
  w.U32(kNameBytes / 2);
  w.U32(0);
  w.U32(0);
  // class: a non-null pointer to the same empty form (some servers refuse a null class).
  w.U32(0x00020004);
  w.U16(0);
  w.U16(kNameBytes);
  w.U32(0x00020008);
  w.U32(kNameBytes / 2);
  w.U32(0);
  w.U32(0);
  // last write time: a non-null pointer to a zero FILETIME (two DWORDs, so 4-aligned).
  w.U32(0x0002000C);
  w.U32(0);
  w.U32(0);
  return w.Take();
}

Bytes EncodeCloseKey(const PolicyHandle& key) {
  ByteWriter w;
  WriteHandle(w, key);
  return w.Take();
}

Bytes EncodeQueryInfoKey(const PolicyHandle& key) {
  constexpr std::uint16_t kClassBytes = 1024;
  ByteWriter w;
  WriteHandle(w, key);
  // lpClassIn: an empty string (its zero alone); the size is the room the class may take in the
  // answer.
  w.U16(2);
  w.U16(kClassBytes);
  w.U32(0x00020000);
  w.U32(kClassBytes / 2);
  w.U32(0);
  w.U32(1);
  w.U16(0);
  w.U16(0);  // padding to four bytes
  return w.Take();
}

Bytes EncodeQueryValue(const PolicyHandle& key, const std::u16string& name,
                       std::uint32_t bufferBytes) {
  ByteWriter w;
  WriteHandle(w, key);
  WriteCountedName(w, name);  // lpValueName
  w.U32(0x00020004);          // lpType
  w.U32(0);
  w.U32(0x00020008);  // lpData: room for bufferBytes, none of it sent
  w.U32(bufferBytes);
  w.U32(0);
  w.U32(0);
  w.U32(0x0002000C);  // lpcbData
  w.U32(bufferBytes);
  w.U32(0x00020010);  // lpcbLen
  w.U32(0);
  return w.Take();
}

Result DecodeQueryValueResponse(ByteView stub, std::uint32_t bufferBytes,
                                QueryValueAnswer* answer) {
  ByteReader r(stub);
  const bool hasType = r.U32() != 0;
  const std::uint32_t type = hasType ? r.U32() : 0;
  const bool hasData = r.U32() != 0;
  std::uint32_t actual = 0;
  ByteView data;
  if (hasData) {
    std::uint32_t max = r.U32();
    std::uint32_t offset = r.U32();
    actual = r.U32();
    // Every count is weighed against the bytes that are there before any is taken.
    if (!r.Ok() || offset != 0 || actual > max || actual > r.Left()) return kRpcProtocolError;
    data = r.Span(actual);
    r.Align(4);
  }
  const bool hasSize = r.U32() != 0;
  const std::uint32_t size = hasSize ? r.U32() : 0;
  const bool hasLength = r.U32() != 0;
  const std::uint32_t length = hasLength ? r.U32() : 0;
  const Result code = r.U32();
  if (!r.Ok() || r.Left() != 0) return kRpcProtocolError;
  if (code == kErrorMoreData) {
    if (!hasSize || size <= bufferBytes) return kRpcProtocolError;
    answer->type = type;
    answer->data.clear();
    answer->size = size;
    return code;
  }
  if (code != kErrorSuccess) return code;
  // A value must come whole: its type, its bytes and both counts, which agree.
  if (!hasType || !hasSize || !hasLength || length != actual || length > size ||
      actual > bufferBytes || (!hasData && length != 0)) {
    return kRpcProtocolError;
  }
  answer->type = type;
  answer->data.assign(data.begin(), data.end());
  answer->size = length;
  return kErrorSuccess;
}

Result DecodeHandleResponse(ByteView stub, PolicyHandle* handle) {
  ByteReader r(stub);
  const ByteView raw = r.Span(handle->size());
  Result code = r.U32();
  // An answer that is not laid out as the call's is garbage: no status is read out of it.
  if (!r.Ok() || r.Left() != 0) return kRpcProtocolError;
  if (code == kErrorSuccess) std::copy(raw.begin(), raw.end(), handle->begin());
  return code;
}

Result DecodeEnumKeyResponse(ByteView stub, std::u16string* name) {
  ByteReader r(stub);
  std::u16string decoded;
  std::uint16_t length = r.U16();
  std::uint16_t size = r.U16();
  std::uint32_t referent = r.U32();
  bool ok = r.Ok() && length <= size;
  if (ok && referent != 0) ok = ReadVaryingUtf16(r, &decoded);
  if (ok && r.U32() != 0) {  // class
    r.U16();
    r.U16();
    std::u16string ignored;
    if (r.U32() != 0) ok = ReadVaryingUtf16(r, &ignored);
  }
  if (ok && r.U32() != 0) {  // last write time: a FILETIME, two DWORDs
    ok = r.Skip(8);
  }
  Result code = r.U32();
  if (!ok || !r.Ok() || r.Left() != 0) return kRpcProtocolError;
  if (code != kErrorSuccess) return code;
  if (referent == 0) return kRpcProtocolError;
  // The count may include the terminating zero; the name ends at the first zero either way.
  std::size_t end = decoded.find(u'\0');
  if (end != std::u16string::npos) decoded.resize(end);
  *name = std::move(decoded);
  return kErrorSuccess;
}

Result DecodeQueryInfoKeyResponse(ByteView stub, std::uint32_t* subKeys, std::uint32_t* values) {
  ByteReader r(stub);
  // lpClassOut: RPC_UNICODE_STRING and its deferred array.
  const std::uint16_t length = r.U16();
  const std::uint16_t size = r.U16();
  bool ok = r.Ok() && length <= size;
  if (ok && r.U32() != 0) {
    std::u16string ignored;
    ok = ReadVaryingUtf16(r, &ignored);
  }
  const std::uint32_t subKeyCount = r.U32();
  r.Skip(8);  // longest subkey name, longest class
  const std::uint32_t valueCount = r.U32();
  r.Skip(12 + 8);  // longest value name and data, security descriptor; last write time
  const Result code = r.U32();
  if (!ok || !r.Ok() || r.Left() != 0) return kRpcProtocolError;
  if (code != kErrorSuccess) return code;
  *subKeys = subKeyCount;
  *values = valueCount;
  return kErrorSuccess;
}

Result DecodeCloseKeyResponse(ByteView stub) {
  PolicyHandle ignored;
  Result code = DecodeHandleResponse(stub, &ignored);
  return code;
}

}  // namespace pw::rpc
