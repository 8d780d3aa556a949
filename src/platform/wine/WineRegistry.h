#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/HandleTable.h"
#include "platform/RegistryService.h"
#include "platform/wine/WineRegistryFile.h"

namespace pw {

// The account Wine runs every program as; user.reg is its HKEY_CURRENT_USER.
inline constexpr char kWineUserSid[] = "S-1-5-21-0-0-0-1000";

// The local computer's registry on Linux: HKEY_LOCAL_MACHINE of a Wine prefix, read from the
// prefix's system.reg once per connection (its bytes are kept for the values). Every connection has
// its own snapshot, so connections made from different threads do not meet.
class WineRegistry final : public RegistryService {
 public:
  // prefixLocation names the prefix folder; it is asked again at every connection.
  explicit WineRegistry(std::function<std::string()> prefixLocation);

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  // HKEY_USERS with the prefix's one user, kWineUserSid, read from its user.reg;
  // kErrorNotSupported for a prefix without one.
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;

  std::size_t OpenHandles() const { return m_handles.Size(); }

 private:
  struct OpenedKey {
    std::shared_ptr<const WineKeyTree> tree;
    std::shared_ptr<const std::string> file;  // the bytes the tree was read from, for values
    std::uint32_t key;
    bool usersRoot = false;  // HKEY_USERS, whose one subkey is the tree's root
  };
  Result ReadTree(const char* fileName, OpenedKey* root);

  std::function<std::string()> m_prefixLocation;
  HandleTable<OpenedKey> m_handles;
};

}  // namespace pw
