#include "platform/remote/RemoteRegistry.h"

#include <algorithm>

#include "platform/Backends.h"
#include "platform/TextEncoding.h"

namespace pw {
namespace {

// Far below the largest answer the channel takes in; a value larger than this is reported as
// not fitting.
constexpr std::size_t kMaxValueBytes = 64 * 1024;
constexpr std::size_t kMaxValueNameLength = 16383;
// A value asked for among other calls in one flight: its answer must fit one fragment of the
// smallest size a peer may use (1432 bytes), since the answers of a flight come whole or not at
// all. One that holds more is asked for again on its own.
constexpr std::uint32_t kFlightValueBytes = 1024;

bool KeyNameOnWire(const std::string& subKey, std::u16string* wide) {
  return Utf8ToUtf16Strict(subKey, wide) && wide->size() <= kMaxKeyNameUnits &&
         wide->find(u'\0') == std::u16string::npos;
}

bool ValueNameOnWire(const std::string& name, std::u16string* wide) {
  return Utf8ToUtf16Strict(name, wide) && wide->size() <= kMaxValueNameLength &&
         wide->find(u'\0') == std::u16string::npos;
}

// What QueryValue gives for the answer to a query with a buffer of `buffer` bytes.
Result AnswerQuery(const rpc::Bytes& response, std::uint32_t buffer, std::size_t maxBytes,
                   RegValue* value) {
  rpc::QueryValueAnswer answer;
  Result r = rpc::DecodeQueryValueResponse(response, buffer, &answer);
  if (r == kErrorMoreData) {
    value->type = answer.type;
    value->size = answer.size;
    value->data.clear();
    return r;
  }
  if (r != kErrorSuccess) return r;
  return AnswerValue(answer.type, answer.data.data(), answer.data.size(), maxBytes, value);
}

}  // namespace

Result RemoteRegistry::Call(RpcBinding& binding, std::uint16_t opnum, const rpc::Bytes& stub,
                            rpc::Bytes* response) {
  return binding.channel->Call(opnum, stub, response);
}

Result RemoteRegistry::ConnectRegistry(const std::u16string& machineName, RegKey* hklm) {
  return ConnectRoot(machineName, rpc::kOpOpenHklm, hklm);
}

Result RemoteRegistry::ConnectUsers(const std::u16string& machineName, RegKey* hku) {
  return ConnectRoot(machineName, rpc::kOpOpenUsers, hku);
}

Result RemoteRegistry::ConnectRoot(const std::u16string& machineName, std::uint16_t opnum,
                                   RegKey* root) {
  // The machine name is a host name or address: ASCII only.
  std::string machine;
  for (char16_t c : machineName) {
    if (c == 0 || c > 0x7E) return kErrorInvalidName;
    machine.push_back(static_cast<char>(c));
  }
  if (machine.empty()) return kErrorInvalidName;  // the local computer is not served here
  std::shared_ptr<SmbSession> session = m_connections.FindSession(machine);
  if (session == nullptr) return kPwNotConnected;

  std::shared_ptr<RpcBinding> binding;
  if (Result r = session->Winreg(&binding); r != kErrorSuccess) return r;

  rpc::Bytes response;
  if (Result r = Call(*binding, opnum, rpc::EncodeOpenHklm(rpc::kMaximumAllowed), &response);
      r != kErrorSuccess) {
    return r;
  }
  Handle handle{binding, {}};
  if (Result r = rpc::DecodeHandleResponse(response, &handle.policy); r != kErrorSuccess) {
    return r;
  }
  *root = m_handles.Add(std::move(handle));
  return kErrorSuccess;
}

Result RemoteRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::optional<Handle> handle = m_handles.Find(key);
  if (!handle) return kErrorInvalidHandle;
  rpc::Bytes response;
  Result called = kErrorSuccess;
  bool found = false;
  if (handle->binding->channel->CanCallMany()) {
    // Keys are listed by rising index, so the answers for the next indexes ride along with this
    // one; a run that goes on asks for more next time. They are what the server held when
    // asked, as any answer is. The table is not locked during the call, so that other keys and
    // machines go on meanwhile; a key closed meanwhile is not remembered.
    std::uint32_t count = kFirstEnumAhead;
    // Nothing is answered from memory once the connection is gone.
    const bool usable = handle->binding->channel->Usable();
    {
      std::lock_guard lock(m_aheadMutex);
      auto it = m_ahead.find(key);
      if (it != m_ahead.end()) {
        const EnumAhead& ahead = it->second;
        if (!usable) {
          m_ahead.erase(it);
        } else if (index >= ahead.first && index - ahead.first < ahead.answers.size()) {
          called = ahead.answers[index - ahead.first].first;
          response = ahead.answers[index - ahead.first].second;
          found = true;
        } else {
          count = ahead.nextCount;
        }
      }
      // A key whose count was asked: exactly its names, and the index past them, which ends
      // the list (or shows that it grew meanwhile).
      if (auto known = m_subkeyCounts.find(key);
          usable && known != m_subkeyCounts.end() && index <= known->second) {
        // In 64 bits: a count near 2^32 from a hostile server must not wrap to nothing.
        count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{known->second} - index + 1, kMostEnumAhead));
      }
    }
    if (!found) {
      std::vector<rpc::Bytes> stubs;
      for (std::uint32_t i = 0; i < count && index + i >= index; ++i) {
        stubs.push_back(rpc::EncodeEnumKey(handle->policy, index + i));
      }
      EnumAhead ahead;
      Result r = handle->binding->channel->CallMany(rpc::kOpEnumKey, stubs, &ahead.answers);
      std::lock_guard lock(m_aheadMutex);
      if (r != kErrorSuccess || ahead.answers.empty()) {
        m_ahead.erase(key);
        return r != kErrorSuccess ? r : kRpcProtocolError;
      }
      called = ahead.answers.front().first;
      response = ahead.answers.front().second;
      found = true;
      ahead.first = index;
      ahead.nextCount = std::min(count * 2, kMostEnumAhead);
      if (m_handles.Find(key)) m_ahead[key] = std::move(ahead);
    }
  }
  if (!found) {
    called = Call(*handle->binding, rpc::kOpEnumKey, rpc::EncodeEnumKey(handle->policy, index),
                  &response);
  }
  if (called != kErrorSuccess) return called;
  std::u16string wide;
  if (Result r = rpc::DecodeEnumKeyResponse(response, &wide); r != kErrorSuccess) return r;
  // RegEnumKeyA's buffer holds 255 characters and the zero.
  if (wide.size() > kMaxKeyNameUnits) return kErrorMoreData;
  *name = Utf16ToUtf8(wide);
  return kErrorSuccess;
}

Result RemoteRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                               std::uint32_t access, RegKey* result) {
  std::optional<Handle> found = m_handles.Find(key);
  if (!found) return kErrorInvalidHandle;
  const Handle& parent = *found;
  std::u16string wide;
  if (!KeyNameOnWire(subKey, &wide)) return kErrorInvalidName;
  rpc::Bytes response;
  if (Result r = Call(*parent.binding, rpc::kOpOpenKey,
                      rpc::EncodeOpenKey(parent.policy, wide, options, access), &response);
      r != kErrorSuccess) {
    return r;
  }
  Handle child{parent.binding, {}};
  if (Result r = rpc::DecodeHandleResponse(response, &child.policy); r != kErrorSuccess) return r;
  *result = m_handles.Add(std::move(child));
  return kErrorSuccess;
}

Result RemoteRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                  RegValue* value) {
  std::optional<Handle> handle = m_handles.Find(key);
  if (!handle) return kErrorInvalidHandle;
  std::u16string wide;
  if (!ValueNameOnWire(name, &wide)) return kErrorInvalidName;
  const auto buffer = static_cast<std::uint32_t>(std::min(maxBytes, kMaxValueBytes));
  rpc::Bytes response;
  if (Result r = Call(*handle->binding, rpc::kOpQueryValue,
                      rpc::EncodeQueryValue(handle->policy, wide, buffer), &response);
      r != kErrorSuccess) {
    return r;
  }
  return AnswerQuery(response, buffer, maxBytes, value);
}

Result RemoteRegistry::QueryInfoKey(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) {
  std::optional<Handle> handle = m_handles.Find(key);
  if (!handle) return kErrorInvalidHandle;
  rpc::Bytes response;
  if (Result r = Call(*handle->binding, rpc::kOpQueryInfoKey,
                      rpc::EncodeQueryInfoKey(handle->policy), &response);
      r != kErrorSuccess) {
    return r;
  }
  Result r = rpc::DecodeQueryInfoKeyResponse(response, subKeys, values);
  if (r == kErrorSuccess) RememberSubkeyCount(key, *subKeys);
  return r;
}

void RemoteRegistry::RememberSubkeyCount(RegKey key, std::uint32_t count) {
  std::lock_guard lock(m_aheadMutex);
  if (m_handles.Find(key)) m_subkeyCounts[key] = count;
}

void RemoteRegistry::ForgetAhead(RegKey key) {
  std::lock_guard lock(m_aheadMutex);
  m_ahead.erase(key);
  m_subkeyCounts.erase(key);
}

Result RemoteRegistry::CloseKey(RegKey key) {
  std::optional<Handle> handle = m_handles.Take(key);
  if (!handle) return kErrorInvalidHandle;
  ForgetAhead(key);
  if (CloseWithNextFlight(*handle)) {
    SendWaitingClosesIfMany(handle->binding);
    return kErrorSuccess;
  }
  // The handle is forgotten whatever the peer answers: a dead server must not leave it behind.
  rpc::Bytes response;
  Result r =
      Call(*handle->binding, rpc::kOpCloseKey, rpc::EncodeCloseKey(handle->policy), &response);
  if (r != kErrorSuccess) return r;
  return rpc::DecodeCloseKeyResponse(response);
}

bool RemoteRegistry::CloseWithNextFlight(const Handle& handle) {
  RpcBinding& binding = *handle.binding;
  if (!binding.channel->CanCallMany() || !binding.channel->Usable()) return false;
  std::lock_guard lock(m_closesMutex);
  std::erase_if(m_waitingCloses, [](const WaitingCloses& w) { return w.binding.expired(); });
  auto it =
      std::find_if(m_waitingCloses.begin(), m_waitingCloses.end(),
                   [&](const WaitingCloses& w) { return w.binding.lock() == handle.binding; });
  if (it == m_waitingCloses.end()) it = m_waitingCloses.insert(it, {handle.binding, {}});
  it->handles.push_back(handle.policy);
  return true;
}

std::vector<rpc::PolicyHandle> RemoteRegistry::TakeWaitingCloses(
    const std::shared_ptr<RpcBinding>& binding, std::size_t least) {
  std::lock_guard lock(m_closesMutex);
  auto it = std::find_if(m_waitingCloses.begin(), m_waitingCloses.end(),
                         [&](const WaitingCloses& w) { return w.binding.lock() == binding; });
  if (it == m_waitingCloses.end() || it->handles.size() < least) return {};
  std::vector<rpc::PolicyHandle> taken = std::move(it->handles);
  m_waitingCloses.erase(it);
  return taken;
}

void RemoteRegistry::SendWaitingClosesIfMany(const std::shared_ptr<RpcBinding>& binding) {
  std::vector<rpc::PolicyHandle> handles = TakeWaitingCloses(binding, kMostWaitingCloses);
  if (handles.empty()) return;
  std::vector<rpc::Bytes> stubs;
  for (const rpc::PolicyHandle& policy : handles) stubs.push_back(rpc::EncodeCloseKey(policy));
  // What the server answers changes nothing: the handles are ours no longer either way.
  std::vector<std::pair<Result, rpc::Bytes>> answers;
  binding->channel->CallMany(rpc::kOpCloseKey, stubs, &answers);
}

bool RemoteRegistry::AnswerAtHand(RegKey key, std::uint32_t index) {
  std::optional<Handle> handle = m_handles.Find(key);
  if (!handle || !handle->binding->channel->Usable()) return false;
  std::lock_guard lock(m_aheadMutex);
  auto it = m_ahead.find(key);
  return it != m_ahead.end() && index >= it->second.first &&
         index - it->second.first < it->second.answers.size();
}

Result RemoteRegistry::EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                                std::vector<std::string>* names) {
  names->clear();
  if (maxCount == 0) return kErrorSuccess;
  // What one flight of EnumKey brings (or what an earlier one brought), and no more.
  std::string name;
  Result r = EnumKey(key, index, &name);
  while (r == kErrorSuccess) {
    names->push_back(std::move(name));
    const auto next = static_cast<std::uint32_t>(index + names->size());
    if (names->size() >= maxCount || next < index || !AnswerAtHand(key, next)) break;
    r = EnumKey(key, next, &name);
  }
  return r;
}

void RemoteRegistry::CallMany(std::vector<RegistryCall>& calls) {
  // One flight per binding; the keys of one scan all share one.
  std::vector<std::pair<std::shared_ptr<RpcBinding>, std::vector<RegistryCall*>>> flights;
  for (RegistryCall& call : calls) {
    std::optional<Handle> handle = m_handles.Find(call.key);
    if (!handle) {
      call.result = kErrorInvalidHandle;
      continue;
    }
    auto flight = std::find_if(flights.begin(), flights.end(),
                               [&](const auto& f) { return f.first == handle->binding; });
    if (flight == flights.end()) flight = flights.insert(flights.end(), {handle->binding, {}});
    flight->second.push_back(&call);
  }
  for (auto& [binding, group] : flights) CallTogether(binding, group);
}

void RemoteRegistry::CallTogether(const std::shared_ptr<RpcBinding>& binding,
                                  std::vector<RegistryCall*>& calls) {
  struct Sent {
    RegistryCall* call;
    std::uint32_t buffer;  // QueryValue
  };
  const bool together = binding->channel->CanCallMany();
  std::vector<rpc::RpcChannel::Request> requests;
  std::vector<Sent> sent;
  for (RegistryCall* call : calls) {
    std::u16string wide;
    std::uint32_t buffer = 0;
    switch (call->kind) {
      case RegistryCall::Kind::OpenKey: {
        std::optional<Handle> parent = m_handles.Find(call->key);
        if (!parent) {
          call->result = kErrorInvalidHandle;
          continue;
        }
        if (!KeyNameOnWire(call->name, &wide)) {
          call->result = kErrorInvalidName;
          continue;
        }
        requests.push_back({rpc::kOpOpenKey,
                            rpc::EncodeOpenKey(parent->policy, wide, call->options, call->access)});
        break;
      }
      case RegistryCall::Kind::QueryValue: {
        std::optional<Handle> handle = m_handles.Find(call->key);
        if (!handle) {
          call->result = kErrorInvalidHandle;
          continue;
        }
        if (!ValueNameOnWire(call->name, &wide)) {
          call->result = kErrorInvalidName;
          continue;
        }
        buffer = static_cast<std::uint32_t>(std::min(call->maxBytes, kMaxValueBytes));
        if (together) buffer = std::min(buffer, kFlightValueBytes);
        requests.push_back(
            {rpc::kOpQueryValue, rpc::EncodeQueryValue(handle->policy, wide, buffer)});
        break;
      }
      case RegistryCall::Kind::QueryInfo: {
        std::optional<Handle> handle = m_handles.Find(call->key);
        if (!handle) {
          call->result = kErrorInvalidHandle;
          continue;
        }
        requests.push_back({rpc::kOpQueryInfoKey, rpc::EncodeQueryInfoKey(handle->policy)});
        break;
      }
      case RegistryCall::Kind::CloseKey: {
        // Forgotten whatever the peer answers, as CloseKey forgets it.
        std::optional<Handle> handle = m_handles.Take(call->key);
        if (!handle) {
          call->result = kErrorInvalidHandle;
          continue;
        }
        ForgetAhead(call->key);
        if (CloseWithNextFlight(*handle)) {
          call->result = kErrorSuccess;
          continue;
        }
        requests.push_back({rpc::kOpCloseKey, rpc::EncodeCloseKey(handle->policy)});
        break;
      }
    }
    sent.push_back({call, buffer});
  }
  if (requests.empty()) {
    SendWaitingClosesIfMany(binding);
    return;
  }
  // The closes waiting ride along, after the batch's own calls; their answers are not needed.
  for (const rpc::PolicyHandle& policy : TakeWaitingCloses(binding)) {
    requests.push_back({rpc::kOpCloseKey, rpc::EncodeCloseKey(policy)});
  }
  std::vector<std::pair<Result, rpc::Bytes>> answers;
  const Result flown = binding->channel->CallMany(requests, &answers);
  std::vector<RegistryCall*> again;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    RegistryCall& call = *sent[i].call;
    // Calls the channel did not answer fail as they would have alone: with its failure.
    const Result code = i < answers.size()       ? answers[i].first
                        : flown != kErrorSuccess ? flown
                                                 : kRpcProtocolError;
    if (code != kErrorSuccess) {
      call.result = code;
      continue;
    }
    const rpc::Bytes& response = answers[i].second;
    switch (call.kind) {
      case RegistryCall::Kind::OpenKey: {
        Handle child{binding, {}};
        call.result = rpc::DecodeHandleResponse(response, &child.policy);
        if (call.result == kErrorSuccess) call.opened = m_handles.Add(std::move(child));
        break;
      }
      case RegistryCall::Kind::QueryValue: {
        call.result = AnswerQuery(response, sent[i].buffer, call.maxBytes, &call.value);
        const std::size_t alone = std::min(call.maxBytes, kMaxValueBytes);
        if (call.result == kErrorMoreData && sent[i].buffer < alone && call.value.size <= alone) {
          again.push_back(&call);
        }
        break;
      }
      case RegistryCall::Kind::QueryInfo:
        call.result = rpc::DecodeQueryInfoKeyResponse(response, &call.subKeys, &call.values);
        if (call.result == kErrorSuccess) RememberSubkeyCount(call.key, call.subKeys);
        break;
      case RegistryCall::Kind::CloseKey:
        call.result = rpc::DecodeCloseKeyResponse(response);
        break;
    }
  }
  for (RegistryCall* call : again) {
    call->result = QueryValue(call->key, call->name, call->maxBytes, &call->value);
  }
}

}  // namespace pw
