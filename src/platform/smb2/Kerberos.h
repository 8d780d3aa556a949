#pragma once
// The logged-on user's Kerberos login through GSSAPI (MIT krb5): the ticket cache and
// configuration the environment names (KRB5CCNAME, KRB5_CONFIG), the service "cifs@<server>",
// mutual authentication. The krb5 mechanism's tokens are wrapped in SPNEGO by Spnego.cpp; the
// mechanism itself is called directly so that its errors keep their Kerberos codes.
#include <chrono>
#include <memory>
#include <string>

#include "platform/smb2/Crypto.h"
#include "platform/smb2/Errors.h"

namespace pw::smb2 {

class KerberosLogin {
 public:
  // kdcTimeout: the longest wait for each answer of the KDC.
  KerberosLogin(std::string server, std::chrono::milliseconds kdcTimeout);
  ~KerberosLogin();
  KerberosLogin(const KerberosLogin&) = delete;
  KerberosLogin& operator=(const KerberosLogin&) = delete;

  // The AP-REQ token for the server (may ask the KDC for a service ticket). Refusals map to
  // 1326 (no, expired or unusable ticket), 1311 (no KDC answered), 1460 (a KDC was silent for
  // the timeout) and 1396 (the server has no principal).
  Result Start(Bytes* token);
  // The server's AP-REP; the context is then complete and the server proven.
  Result Finish(ByteView reply);
  bool Complete() const { return m_complete; }
  // After Finish: the whole session key (the context's subkey; 32 bytes for AES-256), which SMB
  // signing and encryption are derived from.
  Result SessionKey(Bytes* key) const;
  // A MIC over data (the SPNEGO mechanism list), and the check of the server's.
  Result Mic(ByteView data, Bytes* mic) const;
  bool VerifyMic(ByteView data, ByteView mic) const;

  // The Kerberos error code behind a result (for messages in tests and logs), 0 when none.
  long LastMinor() const { return m_lastMinor; }

 private:
  struct Gss;
  Result FetchServiceTicket();
  std::string m_server;
  std::chrono::milliseconds m_kdcTimeout;
  std::unique_ptr<Gss> m_gss;
  bool m_complete = false;
  long m_lastMinor = 0;
};

// The result code for a failed krb5 mechanism call (its minor status is a krb5 error code).
Result MapKerberosError(long minor);

}  // namespace pw::smb2
