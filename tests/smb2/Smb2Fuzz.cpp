// libFuzzer target for everything a server's bytes reach in the SMB2 client: the input is the
// server's side of the connection, fed to the connection state machine in pieces (the first
// byte picks the identity and the piece size), with a pipe call started whenever it is ready;
// and each decoder on the raw input.
#include <cstddef>
#include <cstdint>

#include "platform/smb2/Ntlm.h"
#include "platform/smb2/Smb2Codec.h"
#include "platform/smb2/Smb2Connection.h"
#include "platform/smb2/Spnego.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pw::smb2;
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);

  NegotiateResponse negotiate;
  (void)DecodeNegotiate(input, &negotiate);
  SessionSetupResponse setup;
  (void)DecodeSessionSetup(input, &setup);
  TreeConnectResponse tree;
  (void)DecodeTreeConnect(input, &tree);
  FileId file;
  (void)DecodeCreate(input, &file);
  CreateResponse opened;
  (void)DecodeCreate(input, &opened);
  Bytes out;
  (void)DecodeIoctl(input, &out);
  ValidateNegotiateResponse validate;
  (void)DecodeValidateNegotiate(input, &validate);
  (void)DecodeRead(input, &out);
  TransformHeader transform;
  (void)DecodeTransform(input, &transform);
  SpnegoAnswer answer;
  (void)ParseSpnegoAnswer(input, &answer);
  {
    std::u16string password = u"pw";
    NtlmClient ntlm(MakeIdentity(u"user", u"", &password));
    ntlm.Negotiate();
    (void)ntlm.Authenticate(input, &out);
  }

  const bool named = data[0] & 0x80;
  const std::size_t piece = (data[0] & 0x7F) == 0 ? input.size() + 1 : (data[0] & 0x7F);
  std::u16string password = u"pw";
  Smb2Connection connection(ConnectionOptions{}, named ? MakeIdentity(u"user", u"", &password)
                                                       : MakeIdentity(u"", u"", nullptr));
  // A named login's key is fixed, so a seed can carry answers signed with it and reach what
  // follows the login (the 3.0/3.0.2 check of NEGOTIATE, calls).
  NtlmFixedValues fixed;
  fixed.clientChallenge.fill(0xAA);
  fixed.exportedSessionKey.fill(0x55);
  connection.Ntlm().FixValues(fixed);
  connection.Start();
  int calls = 0;
  for (std::size_t at = 0; at < input.size();) {
    connection.OutputSent(connection.Output().size());
    const std::size_t n = std::min(piece, input.size() - at);
    if (connection.Input(input.subspan(at, n)) != pw::kErrorSuccess) return 0;
    at += n;
    if (connection.CurrentPhase() == Smb2Connection::Phase::Ready) {
      const Bytes request(72, 0x05);
      if (++calls % 2 == 1) {
        (void)connection.StartTransceive(request);
      } else if (calls < 6) {
        (void)connection.StartRead();
      } else {
        connection.StartShutdown();
      }
    }
  }
  (void)connection.InputClosed();
  return 0;
}
