#pragma once
// The SPNEGO wrapping (DER) of the login tokens in SESSION_SETUP (NTLMSSP, or Kerberos from
// GSSAPI's krb5 mechanism): the client's first token with the mechanism list of the one
// mechanism offered, the server's answers, and the client's later tokens.
#include "platform/smb2/Bytes.h"
#include "platform/smb2/Errors.h"

namespace pw::smb2 {

enum class NegState { Absent = -1, Completed = 0, Incomplete = 1, Reject = 2, RequestMic = 3 };

enum class Mechanism { Ntlm, Kerberos };

struct SpnegoAnswer {
  NegState state = NegState::Absent;
  Bytes supportedMech;  // the chosen mechanism's OID (content bytes), empty when not named
  Bytes token;
  Bytes mechListMic;
};

// The DER of the mechanism list we offer (what a mechListMIC covers).
Bytes SpnegoMechTypes(Mechanism mechanism = Mechanism::Ntlm);
// negTokenInit (inside the GSS-API application wrapper) carrying the first token.
Bytes SpnegoInit(ByteView token, Mechanism mechanism = Mechanism::Ntlm);
// negTokenResp carrying a later token and, when not empty, our mechListMIC.
Bytes SpnegoResponse(ByteView token, ByteView mechListMic);
// Whether the answer names no mechanism or the one we offered.
bool SpnegoChose(const SpnegoAnswer& answer, Mechanism mechanism);
// A server's negTokenResp; kProtocolError when it is not well-formed DER of that shape.
Result ParseSpnegoAnswer(ByteView der, SpnegoAnswer* out);

}  // namespace pw::smb2
