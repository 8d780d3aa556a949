/*
 * Routes registry calls between two backends by machine name: an empty name goes to the local
 * backend, any other name to the remote one. Every root or key a backend opens is wrapped in a
 * handle in m_handles, which records the backend and the backend's own key. Later calls find their
 * backend through the handle alone, and a handle not found gives kErrorInvalidHandle. CallMany
 * splits a batch by backend and translates handles in both directions.
 */
#include "platform/RoutingRegistry.h"

namespace pw {

RoutingRegistry::RoutingRegistry(RegistryService& local, RegistryService& remote)
    : m_local(local), m_remote(remote) {}

Result RoutingRegistry::ConnectRegistry(const std::u16string& machineName, RegKey* hklm) {
  return Connect(machineName, &RegistryService::ConnectRegistry, hklm);
}

Result RoutingRegistry::ConnectUsers(const std::u16string& machineName, RegKey* hku) {
  return Connect(machineName, &RegistryService::ConnectUsers, hku);
}

// Both connect methods share this through a member-function pointer. On failure, nothing is added
// to m_handles and *root is left unchanged.
Result RoutingRegistry::Connect(const std::u16string& machineName, ConnectCall call, RegKey* root) {
  RegistryService* service = machineName.empty() ? &m_local : &m_remote;
  RegKey inner = 0;
  Result result = (service->*call)(machineName, &inner);
  if (result != kErrorSuccess) return result;
  *root = m_handles.Add({service, inner});
  return kErrorSuccess;
}

Result RoutingRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::optional<Target> target = m_handles.Find(key);
  if (!target) return kErrorInvalidHandle;
  return target->service->EnumKey(target->key, index, name);
}

Result RoutingRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                                std::uint32_t access, RegKey* result) {
  std::optional<Target> target = m_handles.Find(key);
  if (!target) return kErrorInvalidHandle;
  RegKey inner = 0;
  Result code = target->service->OpenKey(target->key, subKey, options, access, &inner);
  // A failed open adds no handle and leaves *result as the caller set it.
  if (code != kErrorSuccess) return code;
  *result = m_handles.Add({target->service, inner});
  return kErrorSuccess;
}

Result RoutingRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                   RegValue* value) {
  std::optional<Target> target = m_handles.Find(key);
  if (!target) return kErrorInvalidHandle;
  return target->service->QueryValue(target->key, name, maxBytes, value);
}

Result RoutingRegistry::QueryInfoKey(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) {
  std::optional<Target> target = m_handles.Find(key);
  if (!target) return kErrorInvalidHandle;
  return target->service->QueryInfoKey(target->key, subKeys, values);
}

Result RoutingRegistry::CloseKey(RegKey key) {
  // The backend's answer to the close, success or not, is returned as it is.
  std::optional<Target> target = m_handles.Take(key);
  if (!target) return kErrorInvalidHandle;
  return target->service->CloseKey(target->key);
}

Result RoutingRegistry::EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                                 std::vector<std::string>* names) {
  // names is cleared before the handle check, so an invalid handle also leaves names empty.
  names->clear();
  std::optional<Target> target = m_handles.Find(key);
  if (!target) return kErrorInvalidHandle;
  return target->service->EnumKeys(target->key, index, maxCount, names);
}

void RoutingRegistry::CallMany(std::vector<RegistryCall>& calls) {
  // Each backend gets its own calls as one batch, so that a remote one can send them together.
  std::vector<std::optional<Target>> targets(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    targets[i] = m_handles.Find(calls[i].key);
    if (!targets[i]) calls[i].result = kErrorInvalidHandle;
  }
  // Local calls are sent first, then remote ones, each backend's calls in their original order.
  // Example: the calls [remote A, local B, remote C] become the local batch [B] and then the
  // remote batch [A, C]. If the local batch throws, the remote calls are never sent and stay
  // kNotAnswered.
  for (RegistryService* service : {&m_local, &m_remote}) {
    std::vector<RegistryCall> inner;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (!targets[i] || targets[i]->service != service) continue;
      // The copy carries the backend's own key, so the caller's entry keeps its routing handle for
      // matching and removal.
      RegistryCall call = calls[i];
      call.key = targets[i]->key;
      inner.push_back(std::move(call));
      at.push_back(i);
      targets[i].reset();  // one turn only, also when both sides are one backend
    }
    if (inner.empty()) continue;
    // Whatever was answered comes back, also when a call throws: its keys must be closable.
    auto answer = [&] {
      for (std::size_t j = 0; j < inner.size(); ++j) {
        RegistryCall& outer = calls[at[j]];
        // Unanswered entries keep kNotAnswered in the caller's list, as the CallMany contract
        // requires for a call that threw and for those after it.
        if (inner[j].result == kNotAnswered) continue;
        outer.result = inner[j].result;
        outer.value = std::move(inner[j].value);
        outer.subKeys = inner[j].subKeys;
        outer.values = inner[j].values;
        // The caller sees only routing handles: a successful open gets a new handle wrapping the
        // backend's key, and any other outcome leaves opened at 0.
        outer.opened = 0;
        if (outer.kind == RegistryCall::Kind::OpenKey && inner[j].result == kErrorSuccess) {
          outer.opened = m_handles.Add({service, inner[j].opened});
        }
        // A closed key is forgotten whatever its backend answered, as CloseKey forgets it.
        if (outer.kind == RegistryCall::Kind::CloseKey) m_handles.Remove(outer.key);
      }
    };
    try {
      // If this throws, the answered calls are copied back before the exception goes on, so their
      // opened keys can still be closed through the routing handles.
      service->CallMany(inner);
    } catch (...) {
      answer();
      throw;
    }
    answer();
  }
}

}  // namespace pw
