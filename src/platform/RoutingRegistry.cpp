#include "platform/RoutingRegistry.h"

namespace pw {

RoutingRegistry::RoutingRegistry(RegistryService& local, RegistryService& remote)
    : m_local(local), m_remote(remote) {}

Result RoutingRegistry::ConnectRegistry(const std::u16string& machineName, RegKey* hklm) {
  RegistryService* service = machineName.empty() ? &m_local : &m_remote;
  RegKey inner = 0;
  Result result = service->ConnectRegistry(machineName, &inner);
  if (result != kErrorSuccess) return result;
  *hklm = m_handles.Add({service, inner});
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

Result RoutingRegistry::CloseKey(RegKey key) {
  std::optional<Target> target = m_handles.Take(key);
  if (!target) return kErrorInvalidHandle;
  return target->service->CloseKey(target->key);
}

}  // namespace pw
