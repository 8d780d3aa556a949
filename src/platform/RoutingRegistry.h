#pragma once
#include "platform/HandleTable.h"
#include "platform/RegistryService.h"

namespace pw {

// One registry service for every target: the empty machine name goes to the local backend,
// any other to the remote one. Handles are translated so callers never see which it was.
class RoutingRegistry final : public RegistryService {
 public:
  RoutingRegistry(RegistryService& local, RegistryService& remote);

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;
  Result QueryInfoKey(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) override;
  Result EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                  std::vector<std::string>* names) override;
  void CallMany(std::vector<RegistryCall>& calls) override;

 private:
  struct Target {
    RegistryService* service;
    RegKey key;
  };

  using ConnectCall = Result (RegistryService::*)(const std::u16string&, RegKey*);
  Result Connect(const std::u16string& machineName, ConnectCall call, RegKey* root);

  RegistryService& m_local;
  RegistryService& m_remote;
  HandleTable<Target> m_handles;
};

}  // namespace pw
