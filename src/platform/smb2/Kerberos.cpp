#include "platform/smb2/Kerberos.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <algorithm>
#include <cerrno>

namespace pw::smb2 {
namespace {

gss_OID_desc g_krb5Mechanism = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

gss_buffer_desc BufferOf(ByteView data) {
  return {data.size(), const_cast<std::uint8_t*>(data.data())};
}

void CopyBuffer(const gss_buffer_desc& buffer, Bytes* into) {
  const auto* p = static_cast<const std::uint8_t*>(buffer.value);
  into->assign(p, p + buffer.length);
}

// Mutual authentication: the server must answer with proof that it could read the ticket.
// Integrity for the SPNEGO MICs; no delegation of our ticket.
constexpr OM_uint32 kContextFlags = GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG;

}  // namespace

struct KerberosLogin::Gss {
  gss_name_t target = GSS_C_NO_NAME;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  ~Gss() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }
};

Result MapKerberosError(long minor) {
  switch (static_cast<krb5_error_code>(minor)) {
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
      return kErrorWrongTargetName;
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5_REALM_UNKNOWN:
      return kErrorNoLogonServers;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      // No ticket cache, an expired or revoked ticket, a clock too far off: the logon is refused.
      return kErrorLogonFailure;
  }
}

KerberosLogin::KerberosLogin(std::string server)
    : m_server(std::move(server)), m_gss(std::make_unique<Gss>()) {}

KerberosLogin::~KerberosLogin() = default;

Result KerberosLogin::Start(Bytes* token) {
  token->clear();
  if (m_gss->context != GSS_C_NO_CONTEXT || m_server.empty() ||
      m_server.find_first_of("@/\\") != std::string::npos) {
    return kErrorWrongTargetName;
  }
  OM_uint32 minor = 0;
  const std::string service = "cifs@" + m_server;
  gss_buffer_desc name = {service.size(), const_cast<char*>(service.data())};
  if (gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &m_gss->target) !=
      GSS_S_COMPLETE) {
    return kErrorWrongTargetName;
  }
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  const OM_uint32 major = gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &m_gss->context, m_gss->target, &g_krb5Mechanism, kContextFlags,
      0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr);
  if (out.length > 0) CopyBuffer(out, token);
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  if (GSS_ERROR(major)) {
    m_lastMinor = static_cast<krb5_error_code>(minor);
    token->clear();
    return MapKerberosError(m_lastMinor);
  }
  // Mutual authentication always needs the server's answer.
  if (major != GSS_S_CONTINUE_NEEDED || token->empty()) return kErrorLogonFailure;
  return kErrorSuccess;
}

Result KerberosLogin::Finish(ByteView reply) {
  if (m_gss->context == GSS_C_NO_CONTEXT || m_complete || reply.empty()) return kProtocolError;
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(reply);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  const OM_uint32 major = gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &m_gss->context, m_gss->target, &g_krb5Mechanism, kContextFlags,
      0, GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, &flags, nullptr);
  const bool extra = out.length > 0;
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  if (GSS_ERROR(major)) {
    // The answer did not prove the server: not a refused logon but a peer not to be trusted.
    m_lastMinor = static_cast<krb5_error_code>(minor);
    return kProtocolError;
  }
  if (major != GSS_S_COMPLETE || extra || !(flags & GSS_C_MUTUAL_FLAG)) return kProtocolError;
  m_complete = true;
  return kErrorSuccess;
}

Result KerberosLogin::SessionKey(Bytes* key) const {
  key->clear();
  if (!m_complete) return kProtocolError;
  OM_uint32 minor = 0;
  gss_buffer_set_t data = GSS_C_NO_BUFFER_SET;
  const OM_uint32 major =
      gss_inquire_sec_context_by_oid(&minor, m_gss->context, GSS_C_INQ_SSPI_SESSION_KEY, &data);
  Result result = kProtocolError;
  if (major == GSS_S_COMPLETE && data != GSS_C_NO_BUFFER_SET && data->count >= 1 &&
      data->elements[0].length > 0) {
    CopyBuffer(data->elements[0], key);
    Wipe(data->elements[0].value, data->elements[0].length);
    result = kErrorSuccess;
  }
  if (data != GSS_C_NO_BUFFER_SET) gss_release_buffer_set(&minor, &data);
  return result;
}

Result KerberosLogin::Mic(ByteView data, Bytes* mic) const {
  mic->clear();
  if (!m_complete) return kProtocolError;
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(data);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  if (gss_get_mic(&minor, m_gss->context, GSS_C_QOP_DEFAULT, &in, &out) != GSS_S_COMPLETE) {
    return kProtocolError;
  }
  CopyBuffer(out, mic);
  gss_release_buffer(&minor, &out);
  return kErrorSuccess;
}

bool KerberosLogin::VerifyMic(ByteView data, ByteView mic) const {
  if (!m_complete) return false;
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(data);
  gss_buffer_desc token = BufferOf(mic);
  return gss_verify_mic(&minor, m_gss->context, &in, &token, nullptr) == GSS_S_COMPLETE;
}

}  // namespace pw::smb2
