/*
 * Runs DCE/RPC calls over a MessagePipe, one bound association at a time. Bind must succeed before
 * Call or CallMany do anything, since they test m_bound. Each request starts a new exchange that
 * clears m_received; NextPdu then cuts whole PDUs out of it by their fragment length, reading
 * further pipe messages when a PDU is incomplete. All entry points hold m_mutex, and the first
 * transport or protocol failure is latched in m_broken and returned by every later call.
 */
#include "platform/rpc/RpcChannel.h"

namespace pw::rpc {

Result RpcChannel::Broken(Result code) {
  // Success passes through unrecorded. Every caller checks m_broken before reaching here, so the
  // code kept is the first failure.
  if (code != kErrorSuccess) m_broken = code;
  return code;
}

Result RpcChannel::Exchange(const Bytes& request) {
  m_received.clear();
  m_used = 0;
  if (Result r = m_pipe.Transceive(request, &m_received); r != kErrorSuccess) return r;
  // The pipe's answer must carry the first response PDU; an empty answer would leave nothing to
  // parse.
  return m_received.empty() ? kRpcProtocolError : kErrorSuccess;
}

Result RpcChannel::NextPdu(Bytes* pdu) {
  auto have = [this](std::size_t size) {
    // Reads whole pipe messages until at least `size` unread bytes are held. For example, with 100
    // bytes held and a PDU of 1024, it keeps reading until 1024 are there.
    while (m_received.size() - m_used < size) {
      Bytes more;
      if (Result r = m_pipe.Read(&more); r != kErrorSuccess) return r;
      // An empty message would make no progress and could loop for ever.
      if (more.empty()) return kRpcProtocolError;
      m_received.insert(m_received.end(), more.begin(), more.end());
    }
    return kErrorSuccess;
  };
  if (Result r = have(kHeaderSize); r != kErrorSuccess) return r;
  PduHeader header;
  if (Result r = ParseHeader(ByteView(m_received).subspan(m_used, kHeaderSize), &header);
      r != kErrorSuccess) {
    return r;
  }
  // The rest of this PDU and no more: a read past it would wait for a message never sent.
  if (Result r = have(header.fragLength); r != kErrorSuccess) return r;
  const auto start = m_received.begin() + static_cast<std::ptrdiff_t>(m_used);
  pdu->assign(start, start + header.fragLength);
  // Bytes past this PDU stay in m_received for the next one.
  m_used += header.fragLength;
  return kErrorSuccess;
}

Result RpcChannel::Bind(const SyntaxId& interface) {
  std::lock_guard lock(m_mutex);
  if (m_broken != kErrorSuccess) return m_broken;
  // The call id and the count are taken before sending, so a failed bind is still counted.
  const std::uint32_t callId = m_nextCallId++;
  ++m_calls;
  if (Result r = Exchange(EncodeBind(callId, interface)); r != kErrorSuccess) return Broken(r);
  Bytes pdu;
  if (Result r = NextPdu(&pdu); r != kErrorSuccess) return Broken(r);
  Result r = ParseBindAck(pdu, callId, &m_maxXmit);
  if (r != kErrorSuccess) return Broken(r);
  // Any bytes left after the bind-ack belong to nothing, so the stream is out of step.
  if (m_used != m_received.size()) return Broken(kRpcProtocolError);
  m_bound = true;
  return kErrorSuccess;
}

Result RpcChannel::Call(std::uint16_t opnum, ByteView stub, Bytes* response) {
  std::lock_guard lock(m_mutex);
  return CallLocked(opnum, stub, response);
}

Result RpcChannel::CallMany(std::uint16_t opnum, const std::vector<Bytes>& stubs,
                            std::vector<std::pair<Result, Bytes>>* results) {
  std::vector<Request> requests;
  requests.reserve(stubs.size());
  // Each stub is copied into its own Request with the same opnum.
  for (const Bytes& stub : stubs) requests.push_back({opnum, stub});
  return CallMany(requests, results);
}

Result RpcChannel::CallMany(const std::vector<Request>& requests,
                            std::vector<std::pair<Result, Bytes>>* results) {
  std::lock_guard lock(m_mutex);
  results->clear();
  if (m_broken != kErrorSuccess) return m_broken;
  if (!m_bound) return kRpcProtocolError;
  std::vector<Bytes> pdus;
  std::vector<std::uint32_t> ids;
  bool together = m_pipe.SendsTogether();
  // Encodes all requests up front, taking a call id for each. If any request needs more than one
  // fragment, the batch falls back to one-by-one calls, and the ids taken here go unused.
  for (std::size_t i = 0; together && i < requests.size(); ++i) {
    std::vector<Bytes> fragments =
        EncodeRequest(m_nextCallId, requests[i].opnum, requests[i].stub, m_maxXmit);
    if (fragments.size() != 1) together = false;  // a long request goes on its own
    ids.push_back(m_nextCallId++);
    pdus.push_back(std::move(fragments.front()));
  }
  if (!together) {
    for (const Request& request : requests) {
      Bytes response;
      Result r = CallLocked(request.opnum, request.stub, &response);
      // A FAULT, or a request too long for one fragment, is stored in results and the batch goes
      // on; only a broken channel ends it.
      if (m_broken != kErrorSuccess) return m_broken;
      results->push_back({r, std::move(response)});
    }
    return kErrorSuccess;
  }
  m_calls += pdus.size();
  std::vector<Bytes> answers;
  if (Result r = m_pipe.TransceiveMany(pdus, &answers); r != kErrorSuccess) return Broken(r);
  // Answers are matched to requests by position, so a count mismatch leaves no way to pair them.
  if (answers.size() != pdus.size()) return Broken(kRpcProtocolError);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ResponseAssembler assembler(ids[i]);
    switch (assembler.Add(answers[i])) {
      case ResponseAssembler::State::Done:
        results->push_back({kErrorSuccess, assembler.Stub()});
        break;
      case ResponseAssembler::State::NeedMore:
        // The rest would be queued in the pipe behind the later answers.
        return Broken(kRpcProtocolError);
      case ResponseAssembler::State::Failed: {
        PduHeader header;
        // A FAULT counts as this call's own outcome only if it is a whole last fragment for this
        // id with no trailing bytes. Otherwise the channel breaks.
        if (ParseHeader(answers[i], &header) == kErrorSuccess && header.type == kFault &&
            header.callId == ids[i] && (header.flags & kLastFrag) != 0 &&
            header.fragLength == answers[i].size()) {
          results->push_back({assembler.Error(), Bytes()});
          break;
        }
        return Broken(assembler.Error());
      }
    }
  }
  return kErrorSuccess;
}

Result RpcChannel::CallLocked(std::uint16_t opnum, ByteView stub, Bytes* response) {
  if (m_broken != kErrorSuccess) return m_broken;
  if (!m_bound) return kRpcProtocolError;
  // The id is read but only consumed once the request fits one fragment, so a refused request uses
  // no id and sends nothing.
  const std::uint32_t callId = m_nextCallId;
  std::vector<Bytes> fragments = EncodeRequest(callId, opnum, stub, m_maxXmit);
  // A request is one pipe message, so one fragment; nothing is sent for a longer one, and the
  // channel stays in step.
  if (fragments.size() != 1) return kErrorInvalidParameter;
  ++m_nextCallId;
  ++m_calls;
  if (Result r = Exchange(fragments.front()); r != kErrorSuccess) return Broken(r);
  ResponseAssembler assembler(callId);
  Bytes pdu;
  for (;;) {
    if (Result r = NextPdu(&pdu); r != kErrorSuccess) return Broken(r);
    // The assembler caps fragments and stub size, so this loop ends.
    switch (assembler.Add(pdu)) {
      case ResponseAssembler::State::NeedMore:
        continue;
      case ResponseAssembler::State::Done:
        // Bytes past the last fragment belong to no call: the pipe is out of step.
        if (m_used != m_received.size()) return Broken(kRpcProtocolError);
        *response = assembler.Stub();
        return kErrorSuccess;
      case ResponseAssembler::State::Failed: {
        // A FAULT ends the call cleanly and leaves the pipe in step; anything else does not.
        Result code = assembler.Error();
        PduHeader header;
        if (ParseHeader(pdu, &header) == kErrorSuccess && header.type == kFault &&
            header.callId == callId && (header.flags & kLastFrag) != 0 &&
            m_used == m_received.size()) {
          return code;
        }
        return Broken(code);
      }
    }
  }
}

}  // namespace pw::rpc
