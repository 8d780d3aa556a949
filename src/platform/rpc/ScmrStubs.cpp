/*
 * Builds the NDR request stubs for the service control calls and decodes their answers. Each
 * encoder writes the handle first, then the call's fixed arguments, into a fresh ByteWriter, with
 * strings going through WriteVaryingUtf16. Each decoder walks the whole stub with one ByteReader
 * and reads the trailing status last. A read past the end or any bytes left over give
 * kRpcProtocolError, so a status is returned only from a stub that matched the layout exactly.
 */
#include "platform/rpc/ScmrStubs.h"

namespace pw::rpc {
namespace {

// The deferred form of a [string] pointer: offset 0, and the text up to its terminating zero.
bool ReadString(ByteReader& r, std::u16string* text) {
  std::uint32_t offset = 0;
  // A non-zero offset is refused, so the text always starts at the array's first unit.
  if (!ReadVaryingUtf16(r, text, &offset) || offset != 0) return false;
  // The text is cut at its first zero, which drops the sent terminator and anything after it: four
  // units "ab\0\0" give "ab".
  if (const std::size_t end = text->find(u'\0'); end != std::u16string::npos) text->resize(end);
  return true;
}

// The stub for calls whose only argument is the 20-byte handle.
Bytes HandleOnly(const PolicyHandle& handle) {
  ByteWriter w;
  w.Append(handle);
  return w.Take();
}

}  // namespace

Bytes EncodeOpenScManager(const std::u16string& machine, std::uint32_t access) {
  ByteWriter w;
  // A non-zero referent id marks this unique pointer as present, so the machine name's array
  // follows it directly.
  w.U32(0x00020000);  // lpMachineName
  WriteVaryingUtf16(w, machine);
  w.U32(0);  // lpDatabaseName: null, the active database
  w.U32(access);
  return w.Take();
}

Bytes EncodeOpenService(const PolicyHandle& manager, const std::u16string& name,
                        std::uint32_t access) {
  ByteWriter w;
  w.Append(manager);
  WriteVaryingUtf16(w, name);  // a reference pointer: no referent on the wire
  w.U32(access);
  return w.Take();
}

Bytes EncodeQueryServiceStatus(const PolicyHandle& service) { return HandleOnly(service); }

Bytes EncodeQueryServiceConfig(const PolicyHandle& service, std::uint32_t bufferBytes) {
  ByteWriter w;
  w.Append(service);
  w.U32(bufferBytes);
  return w.Take();
}

Bytes EncodeChangeStartType(const PolicyHandle& service, std::uint32_t startType) {
  ByteWriter w;
  w.Append(service);
  w.U32(kServiceNoChange);  // dwServiceType
  w.U32(startType);
  w.U32(kServiceNoChange);  // dwErrorControl
  w.U32(0);                 // lpBinaryPathName
  w.U32(0);                 // lpLoadOrderGroup
  w.U32(0);                 // lpdwTagId
  w.U32(0);                 // lpDependencies
  w.U32(0);                 // dwDependSize
  w.U32(0);                 // lpServiceStartName
  w.U32(0);                 // lpPassword
  w.U32(0);                 // dwPwSize
  w.U32(0);                 // lpDisplayName
  return w.Take();
}

Bytes EncodeStartService(const PolicyHandle& service) {
  ByteWriter w;
  w.Append(service);
  w.U32(0);  // argc
  w.U32(0);  // argv: null
  return w.Take();
}

Bytes EncodeControlService(const PolicyHandle& service, std::uint32_t control) {
  ByteWriter w;
  w.Append(service);
  w.U32(control);
  return w.Take();
}

Bytes EncodeCloseServiceHandle(const PolicyHandle& handle) { return HandleOnly(handle); }

Result DecodeServiceStatusResponse(ByteView stub, ServiceStatus* status) {
  ByteReader r(stub);
  ServiceStatus s;
  s.serviceType = r.U32();
  s.currentState = r.U32();
  s.controlsAccepted = r.U32();
  s.win32ExitCode = r.U32();
  s.serviceExitCode = r.U32();
  s.checkPoint = r.U32();
  s.waitHint = r.U32();
  // Eight U32s make the whole answer. A 32-byte stub passes, while 28 or 36 bytes give
  // kRpcProtocolError. *status is written whatever status the call returned.
  const Result code = r.U32();
  if (!r.Ok() || r.Left() != 0) return kRpcProtocolError;
  *status = s;
  return code;
}

Result DecodeQueryServiceConfigResponse(ByteView stub, ServiceConfig* config) {
  ByteReader r(stub);
  ServiceConfig c;
  c.serviceType = r.U32();
  c.startType = r.U32();
  c.errorControl = r.U32();
  // Only whether each pointer is non-zero matters here: each non-zero pointer means one deferred
  // string follows after the fixed part.
  const bool binaryPath = r.U32() != 0;
  const bool loadOrderGroup = r.U32() != 0;
  r.U32();  // dwTagId
  const bool dependencies = r.U32() != 0;
  const bool startName = r.U32() != 0;
  const bool displayName = r.U32() != 0;
  bool ok = r.Ok();
  std::u16string ignored;
  // The strings follow in the order of their pointers.
  if (ok && binaryPath) ok = ReadString(r, &ignored);
  if (ok && loadOrderGroup) ok = ReadString(r, &ignored);
  if (ok && dependencies) ok = ReadString(r, &ignored);
  if (ok && startName) ok = ReadString(r, &ignored);
  // Only the display name is kept; the other strings are read just to step past them.
  if (ok && displayName) ok = ReadString(r, &c.displayName);
  r.U32();  // pcbBytesNeeded
  const Result code = r.U32();
  if (!ok || !r.Ok() || r.Left() != 0) return kRpcProtocolError;
  // *config is left untouched unless the call succeeded.
  if (code != kErrorSuccess) return code;
  *config = std::move(c);
  return kErrorSuccess;
}

Result DecodeChangeServiceConfigResponse(ByteView stub) {
  ByteReader r(stub);
  // lpdwTagId is a unique pointer, and its tag value follows only when the referent id is
  // non-zero. A null pointer makes an 8-byte stub; a present one makes 12.
  if (r.U32() != 0) r.U32();  // lpdwTagId
  const Result code = r.U32();
  if (!r.Ok() || r.Left() != 0) return kRpcProtocolError;
  return code;
}

Result DecodeStartServiceResponse(ByteView stub) {
  ByteReader r(stub);
  const Result code = r.U32();
  if (!r.Ok() || r.Left() != 0) return kRpcProtocolError;
  return code;
}

}  // namespace pw::rpc
