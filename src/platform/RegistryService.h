#pragma once
#include <cstdint>
#include <string>

#include "platform/ResultCodes.h"

namespace pw {

// An opened registry key; 0 is never a valid handle.
using RegKey = std::uint64_t;

inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::size_t kMaxKeyNameLength = 255;  // characters, as the registry limits them

// The four registry operations the walk needs, with the contracts of the Windows API they
// stand for. Every backend (Wine prefix, offline hive, remote winreg, in-memory) keeps them:
// results are system error codes, names are narrow UTF-8 text of at most 255 characters.
class RegistryService {
 public:
  virtual ~RegistryService() = default;

  // RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE): an empty name is the local computer.
  virtual Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) = 0;

  // RegEnumKeyA: the name of the subkey at index, or kErrorNoMoreItems past the last one.
  virtual Result EnumKey(RegKey key, std::uint32_t index, std::string* name) = 0;

  // RegOpenKeyExA(key, subKey, options, access): names are compared without regard to case.
  virtual Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                         std::uint32_t access, RegKey* result) = 0;

  // RegCloseKey.
  virtual Result CloseKey(RegKey key) = 0;
};

}  // namespace pw
