#pragma once
// The SPNEGO wrapping (DER) of NTLMSSP tokens in SESSION_SETUP: the client's first token with
// the mechanism list, the server's answers, and the client's later tokens.
#include "platform/ResultCodes.h"
#include "platform/smb2/Bytes.h"

namespace pw::smb2 {

enum class NegState { Absent = -1, Completed = 0, Incomplete = 1, Reject = 2, RequestMic = 3 };

struct SpnegoAnswer {
  NegState state = NegState::Absent;
  bool ntlmChosen = true;  // the supported mechanism, when named, is NTLMSSP
  Bytes token;
  Bytes mechListMic;
};

// The DER of the mechanism list we offer (what a mechListMIC covers).
Bytes SpnegoMechTypes();
// negTokenInit (inside the GSS-API application wrapper) carrying the first NTLMSSP token.
Bytes SpnegoInit(ByteView ntlmToken);
// negTokenResp carrying a later token and, when not empty, our mechListMIC.
Bytes SpnegoResponse(ByteView ntlmToken, ByteView mechListMic);
// A server's negTokenResp; kRpcProtocolError when it is not well-formed DER of that shape.
Result ParseSpnegoAnswer(ByteView der, SpnegoAnswer* out);

}  // namespace pw::smb2
