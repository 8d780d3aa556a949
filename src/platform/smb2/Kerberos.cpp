/*
 * Logs the current user on with Kerberos for one SMB server. Start first puts a service ticket in
 * the cache through a KDC transport that honours a deadline (KdcExchange, ConfiguredKdcs, AskKdc).
 * It then imports "cifs@<server>" and asks GSSAPI for the first token. Finish must come next, with
 * the server's one reply; it demands a complete context with mutual authentication. Only after
 * that do SessionKey, Mic and VerifyMic give results. The Gss handles live as long as the object,
 * each failing krb5 code is kept in m_lastMinor, and MapKerberosError turns those codes into
 * result codes.
 */
#include "platform/smb2/Kerberos.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <netdb.h>
#include <poll.h>
#include <profile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pw::smb2 {
namespace {

// The mechanism both gss_init_sec_context calls ask for, so GSSAPI uses it directly instead of
// negotiating one; the const_cast is needed only because gss_OID_desc holds a non-const pointer.
gss_OID_desc g_krb5Mechanism = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

// GSSAPI's buffer type has a non-const pointer, hence the cast; the view must stay valid for as
// long as the call that takes the buffer.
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

using Clock = std::chrono::steady_clock;

// Clamped at zero so that a deadline already past makes poll return at once, since a negative poll
// timeout would mean waiting forever.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The KDCs the configuration names for a realm, as host and port ("tcp/" and "udp/" prefixes
// dropped; HTTPS proxies left to the library).
std::vector<std::pair<std::string, std::string>> ConfiguredKdcs(krb5_context context,
                                                                const std::string& realm) {
  std::vector<std::pair<std::string, std::string>> kdcs;
  profile_t profile = nullptr;
  // With no profile the list is empty, and Send then leaves the exchange to the library.
  if (krb5_get_profile(context, &profile) != 0) return kdcs;
  const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
  char** values = nullptr;
  if (profile_get_values(profile, names, &values) == 0) {
    for (char** v = values; *v != nullptr; ++v) {
      std::string entry = *v;
      if (entry.rfind("tcp/", 0) == 0 || entry.rfind("udp/", 0) == 0) entry.erase(0, 4);
      // Entries with a scheme (HTTPS proxies) and empty entries are skipped; every other entry
      // gets port 88 unless it names a port itself.
      if (entry.find("://") != std::string::npos || entry.empty()) continue;
      std::string host = entry, port = "88";
      // "[::1]:750" gives host "::1" and port "750"; a bracketed entry with nothing after ']'
      // keeps 88, and one with no ']' is dropped.
      if (entry.front() == '[') {  // [v6]:port
        const std::size_t close = entry.find(']');
        if (close == std::string::npos) continue;
        host = entry.substr(1, close - 1);
        if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
      } else if (const std::size_t colon = entry.rfind(':');
                 colon != std::string::npos && entry.find(':') == colon) {
        // Only an entry with exactly one colon is split, so "host:750" gives "host" and "750",
        // while an unbracketed entry with several colons is taken whole as the host.
        host = entry.substr(0, colon);
        port = entry.substr(colon + 1);
      }
      kdcs.emplace_back(host, port);
    }
    profile_free_list(values);
  }
  profile_release(profile);
  return kdcs;
}

// One KDC exchange over TCP (4-byte length, then the message, each way) that ends at the
// deadline. Empty: no answer; timedOut says whether the time ran out.
Bytes AskKdc(const std::string& host, const std::string& port, ByteView message,
             Clock::time_point deadline, bool* timedOut) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  Bytes reply;
  // Each resolved address is tried in turn, stopping at the first full reply or once the deadline
  // has passed.
  for (const addrinfo* a = found; a != nullptr && reply.empty() && !*timedOut; a = a->ai_next) {
    // Non-blocking, so connect, send and recv never block, and every wait goes through poll with
    // the time left.
    const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Waits for fd to be ready for events; false once the deadline passed or the peer failed.
    auto await = [&](short events) {
      for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, MillisecondsLeft(deadline));
        // An interrupted poll is retried with the remaining time worked out again; a poll that
        // returns 0 sets *timedOut, which ends this loop and makes Send give up on every other
        // KDC.
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) *timedOut = true;
        return r > 0 && (p.revents & events) != 0;
      }
    };
    // A non-blocking connect normally gives EINPROGRESS; the socket is connected only once it is
    // writable and SO_ERROR reads 0.
    const bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    bool ok = connected || errno == EINPROGRESS;
    if (ok && !connected) {
      int error = 0;
      socklen_t size = sizeof error;
      ok = await(POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // The request is framed with a 4-byte big-endian length, so a 300-byte message goes out after
    // 00 00 01 2C.
    Bytes out(4 + message.size());
    const auto length = static_cast<std::uint32_t>(message.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::copy(message.begin(), message.end(), out.begin() + 4);
    for (std::size_t sent = 0; ok && sent < out.size();) {
      // MSG_NOSIGNAL makes a peer that has closed give an error instead of SIGPIPE. A send that
      // returns 0, or any error except EAGAIN and EINTR, fails this address.
      const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else {
        ok = n < 0 && (errno == EAGAIN || errno == EINTR) && await(POLLOUT);
      }
    }
    Bytes in;
    std::size_t want = 4;
    while (ok && in.size() < want) {
      std::uint8_t buffer[4096];
      // Never more than is still wanted, so nothing past the reply's frame is read.
      const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - in.size()), 0);
      if (n > 0) {
        in.insert(in.end(), buffer, buffer + n);
        // Once the 4 length bytes are in, want grows to cover the body: a length of 1500 means
        // 1504 bytes in all. Lengths of 0 or over 1 MiB fail this address.
        if (want == 4 && in.size() == 4) {
          const std::uint32_t size = std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 |
                                     std::uint32_t{in[2]} << 8 | in[3];
          ok = size > 0 && size <= (1u << 20);
          want = 4 + size;
        }
      } else {
        // recv returning 0 means the peer closed before the whole frame arrived, which fails this
        // address.
        ok = n < 0 && (errno == EAGAIN || errno == EINTR) && await(POLLIN);
      }
    }
    // The length prefix is dropped; reply stays empty unless a whole frame came in.
    if (ok) reply.assign(in.begin() + 4, in.end());
    close(fd);
  }
  freeaddrinfo(found);
  return reply;
}

// Our own transport to the KDC, so that its exchanges end with the operation timeout: MIT krb5
// 1.20 retries a silent KDC on its own schedule (half a minute) and has no setting to cut it.
struct KdcExchange {
  // Starts a fresh deadline for each request the library sends, not one for the whole login.
  std::chrono::milliseconds timeout;
  // Read by FetchServiceTicket after krb5_get_credentials returns, to tell a silent KDC apart from
  // other failures.
  bool timedOut = false;

  // The krb5 send hook. Returning 0 without setting newReply lets the library send the message
  // itself. A reply is copied with krb5_copy_data because the library frees what it is given,
  // while reply is a local buffer.
  static krb5_error_code KRB5_CALLCONV Send(krb5_context context, void* data,
                                            const krb5_data* realm, const krb5_data* message,
                                            krb5_data** /*newMessage*/, krb5_data** newReply) {
    auto* self = static_cast<KdcExchange*>(data);
    const auto kdcs = ConfiguredKdcs(context, std::string(realm->data, realm->length));
    // KDCs found otherwise (DNS): the library's own transport.
    if (kdcs.empty()) return 0;
    const auto deadline = Clock::now() + self->timeout;
    const ByteView request(reinterpret_cast<const std::uint8_t*>(message->data), message->length);
    for (const auto& [host, port] : kdcs) {
      Bytes reply = AskKdc(host, port, request, deadline, &self->timedOut);
      // A timeout at any KDC ends the whole request, without trying the KDCs left in the list.
      if (self->timedOut) return KRB5_KDC_UNREACH;
      // An empty reply means this KDC gave no answer, so the next one in the list is tried.
      if (reply.empty()) continue;
      krb5_data answer{};
      answer.length = static_cast<unsigned int>(reply.size());
      answer.data = reinterpret_cast<char*>(reply.data());
      return krb5_copy_data(context, &answer, newReply);
    }
    return KRB5_KDC_UNREACH;
  }
};

}  // namespace

// Owns the GSSAPI name and context; the destructor releases only what was actually created, and
// gss_delete_sec_context also resets the handle it is given.
struct KerberosLogin::Gss {
  gss_name_t target = GSS_C_NO_NAME;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  ~Gss() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }
};

// Only the listed krb5 codes have results of their own; any other code counts as a refused logon.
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

// m_gss is created here, so every method may use it without a null check.
KerberosLogin::KerberosLogin(std::string server, std::chrono::milliseconds kdcTimeout)
    : m_server(std::move(server)), m_kdcTimeout(kdcTimeout), m_gss(std::make_unique<Gss>()) {}

Result KerberosLogin::FetchServiceTicket() {
  // The service ticket into the cache through our own KDC transport; GSSAPI then finds it there
  // and has no need of the KDC. Without a cache or ticket GSSAPI gives the refusal itself.
  krb5_context context = nullptr;
  // Without a krb5 context no ticket can be fetched here; success lets GSSAPI try anyway and
  // report the refusal itself.
  if (krb5_init_context(&context) != 0) return kErrorSuccess;
  krb5_ccache cache = nullptr;
  krb5_principal client = nullptr, server = nullptr;
  krb5_creds* got = nullptr;
  krb5_error_code code = 0;
  KdcExchange exchange{m_kdcTimeout};
  // If any of these three steps fails, code stays 0 and no ticket is fetched, so GSSAPI reports
  // the problem when Start carries on.
  if (krb5_cc_default(context, &cache) == 0 &&
      krb5_cc_get_principal(context, cache, &client) == 0 &&
      krb5_sname_to_principal(context, m_server.c_str(), "cifs", KRB5_NT_SRV_HST, &server) == 0) {
    // The hook is installed only on this context, and exchange outlives every call that can use
    // it.
    krb5_set_kdc_send_hook(context, &KdcExchange::Send, &exchange);
    krb5_creds wanted{};
    wanted.client = client;
    wanted.server = server;
    // Looks in the cache first and asks the KDC only on a miss, storing what it gets in the cache
    // for GSSAPI to find.
    code = krb5_get_credentials(context, 0, cache, &wanted, &got);
  }
  // Each object is freed only if it was created, in reverse order of creation, on every path.
  if (got != nullptr) krb5_free_creds(context, got);
  if (server != nullptr) krb5_free_principal(context, server);
  if (client != nullptr) krb5_free_principal(context, client);
  if (cache != nullptr) krb5_cc_close(context, cache);
  krb5_free_context(context);
  // Checked before code, so a timed-out KDC gives kErrorTimeout even though the hook ended the
  // request with KRB5_KDC_UNREACH.
  if (exchange.timedOut) return kErrorTimeout;
  if (code != 0) {
    m_lastMinor = code;
    return MapKerberosError(code);
  }
  return kErrorSuccess;
}

KerberosLogin::~KerberosLogin() = default;

Result KerberosLogin::Start(Bytes* token) {
  // Cleared first, so every failing return leaves the token empty.
  token->clear();
  // Start works only once per object (a context already exists after a first call). Names
  // containing '@', '/' or '\\' are refused, because they would change the form of the "cifs@"
  // service name built below.
  if (m_gss->context != GSS_C_NO_CONTEXT || m_server.empty() ||
      m_server.find_first_of("@/\\") != std::string::npos) {
    return kErrorWrongTargetName;
  }
  if (Result r = FetchServiceTicket(); r != kErrorSuccess) return r;
  OM_uint32 minor = 0;
  const std::string service = "cifs@" + m_server;
  gss_buffer_desc name = {service.size(), const_cast<char*>(service.data())};
  if (gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &m_gss->target) !=
      GSS_S_COMPLETE) {
    return kErrorWrongTargetName;
  }
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // First step: there is no input token, and GSSAPI takes the service ticket from the cache.
  const OM_uint32 major = gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &m_gss->context, m_gss->target, &g_krb5Mechanism, kContextFlags,
      0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr);
  // Copied out before the GSSAPI buffer is released; an error below clears the copy again.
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
  // Needs a context from Start, a context not yet complete, and a non-empty reply; Finish
  // therefore succeeds at most once.
  if (m_gss->context == GSS_C_NO_CONTEXT || m_complete || reply.empty()) return kProtocolError;
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(reply);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  const OM_uint32 major = gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &m_gss->context, m_gss->target, &g_krb5Mechanism, kContextFlags,
      0, GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, &flags, nullptr);
  // Any further token would mean another round trip, which this login does not carry, so it is
  // rejected below along with an incomplete context.
  const bool extra = out.length > 0;
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  if (GSS_ERROR(major)) {
    // The answer did not prove the server: not a refused logon but a peer not to be trusted.
    m_lastMinor = static_cast<krb5_error_code>(minor);
    return kProtocolError;
  }
  // Mutual authentication must actually have been granted, not only requested through
  // kContextFlags.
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
    // The library's copy is wiped before the set is released, so the key is left only in *key.
    Wipe(data->elements[0].value, data->elements[0].length);
    result = kErrorSuccess;
  }
  // The set is released on the success path and on the failure path alike.
  if (data != GSS_C_NO_BUFFER_SET) gss_release_buffer_set(&minor, &data);
  return result;
}

Result KerberosLogin::Mic(ByteView data, Bytes* mic) const {
  mic->clear();
  if (!m_complete) return kProtocolError;
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(data);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // Only a full success counts; the partly built token is not released on failure.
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
  // Any major status other than GSS_S_COMPLETE is a failure, supplementary bits included.
  return gss_verify_mic(&minor, m_gss->context, &in, &token, nullptr) == GSS_S_COMPLETE;
}

}  // namespace pw::smb2
