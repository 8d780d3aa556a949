#include "platform/RoutingRegistry.h"

namespace pw {

RoutingRegistry::RoutingRegistry(RegistryService& local, RegistryService& remote)
    : m_local(local), m_remote(remote) {}

RegKey RoutingRegistry::Remember(RegistryService* service, RegKey key) {
  std::lock_guard lock(m_mutex);
  RegKey handle = m_nextHandle++;
  m_handles.emplace(handle, Target{service, key});
  return handle;
}

bool RoutingRegistry::Find(RegKey key, Target* target) {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return false;
  *target = it->second;
  return true;
}

Result RoutingRegistry::ConnectRegistry(const std::u16string& machineName, RegKey* hklm) {
  RegistryService* service = machineName.empty() ? &m_local : &m_remote;
  RegKey inner = 0;
  Result result = service->ConnectRegistry(machineName, &inner);
  if (result != kErrorSuccess) return result;
  *hklm = Remember(service, inner);
  return kErrorSuccess;
}

Result RoutingRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  Target target;
  if (!Find(key, &target)) return kErrorInvalidHandle;
  return target.service->EnumKey(target.key, index, name);
}

Result RoutingRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                                std::uint32_t access, RegKey* result) {
  Target target;
  if (!Find(key, &target)) return kErrorInvalidHandle;
  RegKey inner = 0;
  Result code = target.service->OpenKey(target.key, subKey, options, access, &inner);
  if (code != kErrorSuccess) return code;
  *result = Remember(target.service, inner);
  return kErrorSuccess;
}

Result RoutingRegistry::CloseKey(RegKey key) {
  Target target;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(key);
    if (it == m_handles.end()) return kErrorInvalidHandle;
    target = it->second;
    m_handles.erase(it);
  }
  return target.service->CloseKey(target.key);
}

}  // namespace pw
