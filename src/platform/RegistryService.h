#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/KeyNames.h"  // kMaxKeyNameUnits
#include "platform/ResultCodes.h"

namespace pw {

// An opened registry key; 0 is never a valid handle.
using RegKey = std::uint64_t;

inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// A value as RegQueryValueExW gives it: its type and its bytes as stored (strings in UTF-16LE,
// as a rule ending with a zero unit).
struct RegValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
  std::size_t size = 0;  // the bytes the value holds, also when they did not fit
};

// What a batch call's result holds until the call is made.
inline constexpr Result kNotAnswered = 0xFFFFFFFFu;

// One call of a batch (RegistryService::CallMany): an open of a subkey, a query of a value, of
// a key's counts, or a close, with what it gave, as the single operation of that name gives it.
struct RegistryCall {
  enum class Kind : std::uint8_t { OpenKey, QueryValue, QueryInfo, CloseKey };
  Kind kind = Kind::CloseKey;
  RegKey key = 0;
  std::string name;  // the subkey to open or the value to query
  std::uint32_t options = 0;
  std::uint32_t access = 0;
  std::size_t maxBytes = 0;
  Result result = kNotAnswered;
  RegKey opened = 0;                      // OpenKey
  RegValue value;                         // QueryValue
  std::uint32_t subKeys = 0, values = 0;  // QueryInfo

  static RegistryCall Open(RegKey key, std::string subKey, std::uint32_t options,
                           std::uint32_t access);
  static RegistryCall Query(RegKey key, std::string valueName, std::size_t maxBytes);
  static RegistryCall QueryInfo(RegKey key);
  static RegistryCall Close(RegKey key);
};

// The registry operations a scan needs, with the contracts of the Windows API they
// stand for. Every backend (Wine prefix, offline hive, remote winreg, in-memory) keeps them:
// results are system error codes, names are narrow UTF-8 text of at most 255 characters.
class RegistryService {
 public:
  virtual ~RegistryService() = default;

  // RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE): an empty name is the local computer.
  virtual Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) = 0;

  // RegConnectRegistryW(machine, HKEY_USERS): one subkey per user hive the target has loaded
  // (on a remote computer the users logged on, each by SID, and their "_Classes" hives).
  // kErrorNotSupported where the backend has no users' hives.
  virtual Result ConnectUsers(const std::u16string& machineName, RegKey* hku);

  // RegEnumKeyA: the name of the subkey at index, or kErrorNoMoreItems past the last one.
  virtual Result EnumKey(RegKey key, std::uint32_t index, std::string* name) = 0;

  // RegOpenKeyExA(key, subKey, options, access): names are compared without regard to case.
  virtual Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                         std::uint32_t access, RegKey* result) = 0;

  // RegQueryValueExW(key, name, type, data, size) with a buffer of maxBytes: the empty name is
  // the key's default value, other names compare without regard to case. ERROR_FILE_NOT_FOUND
  // when the key has no such value; ERROR_MORE_DATA when it holds more than maxBytes, with
  // type and size set and no data.
  virtual Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                            RegValue* value) = 0;

  // RegCloseKey.
  virtual Result CloseKey(RegKey key) = 0;

  // RegQueryInfoKeyW's numbers of subkeys and values. Once answered, EnumKeys of a backend that
  // asks for names ahead asks for exactly as many. kErrorNotSupported where the backend has the
  // names at hand anyway.
  virtual Result QueryInfoKey(RegKey key, std::uint32_t* subKeys, std::uint32_t* values);

  // The names of the subkeys from index on, at most maxCount of them: as many as the backend
  // has at hand or can fetch in one exchange with the target, one where every name costs one.
  // Returns the result of the first index not in *names: kErrorSuccess when the names stopped
  // only for that reason (then there is at least one), else what EnumKey gives for that index.
  virtual Result EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                          std::vector<std::string>* names);

  // Calls that depend on none of each other's outcomes (a key opened among them is not used
  // among them, a key queried is not closed among them), each answered in its own entry as if
  // made alone, in order. A remote backend sends them together; the others make them one by
  // one. A call that throws leaves it and the calls after it kNotAnswered.
  virtual void CallMany(std::vector<RegistryCall>& calls);
};

// Makes one call of a batch with the single operations of registry.
void MakeCall(RegistryService& registry, RegistryCall& call);

// Fills *value as QueryValue answers with a value of type and bytes: ERROR_MORE_DATA when the
// bytes exceed maxBytes.
Result AnswerValue(std::uint32_t type, const std::uint8_t* bytes, std::size_t size,
                   std::size_t maxBytes, RegValue* value);

// The text of a REG_SZ or REG_EXPAND_SZ value as UTF-8, up to its first zero unit; an odd last
// byte is left out, as Windows leaves it out. False for a value of any other type.
bool RegistryValueText(const RegValue& value, std::string* text);

}  // namespace pw
