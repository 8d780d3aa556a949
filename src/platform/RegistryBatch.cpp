/*
 * Builds batch calls and gives RegistryService its default behaviour. Each factory sets only the
 * fields its kind uses. MakeCall runs one call through the single operations and stores their
 * answer in the call, and the default CallMany runs the calls one after another in order.
 * QueryInfoKey and ConnectUsers default to kErrorNotSupported, and EnumKeys defaults to one name
 * per call.
 */
#include "platform/RegistryService.h"

namespace pw {

RegistryCall RegistryCall::Open(RegKey key, std::string subKey, std::uint32_t options,
                                std::uint32_t access) {
  // Fields left unset keep their defaults; in particular, result stays kNotAnswered until MakeCall
  // fills it.
  RegistryCall call;
  call.kind = Kind::OpenKey;
  call.key = key;
  call.name = std::move(subKey);
  call.options = options;
  call.access = access;
  return call;
}

RegistryCall RegistryCall::Query(RegKey key, std::string valueName, std::size_t maxBytes) {
  RegistryCall call;
  call.kind = Kind::QueryValue;
  call.key = key;
  call.name = std::move(valueName);
  call.maxBytes = maxBytes;
  return call;
}

RegistryCall RegistryCall::QueryInfo(RegKey key) {
  RegistryCall call;
  call.kind = Kind::QueryInfo;
  call.key = key;
  return call;
}

RegistryCall RegistryCall::Close(RegKey key) {
  RegistryCall call;
  call.kind = Kind::CloseKey;
  call.key = key;
  return call;
}

// result is assigned only after the operation returns, so if the operation throws, the call keeps
// kNotAnswered.
void MakeCall(RegistryService& registry, RegistryCall& call) {
  switch (call.kind) {
    case RegistryCall::Kind::OpenKey: {
      RegKey opened = 0;
      Result r = registry.OpenKey(call.key, call.name, call.options, call.access, &opened);
      // opened is 0 on any failure, so OpenKeys and the routing layer never take a failed open for
      // a handle.
      call.opened = r == kErrorSuccess ? opened : 0;
      call.result = r;
      return;
    }
    case RegistryCall::Kind::QueryValue:
      call.result = registry.QueryValue(call.key, call.name, call.maxBytes, &call.value);
      return;
    case RegistryCall::Kind::QueryInfo:
      call.result = registry.QueryInfoKey(call.key, &call.subKeys, &call.values);
      return;
    case RegistryCall::Kind::CloseKey:
      call.result = registry.CloseKey(call.key);
      return;
  }
}

Result RegistryService::QueryInfoKey(RegKey /*key*/, std::uint32_t* /*subKeys*/,
                                     std::uint32_t* /*values*/) {
  return kErrorNotSupported;
}

Result RegistryService::ConnectUsers(const std::u16string& /*machineName*/, RegKey* /*hku*/) {
  return kErrorNotSupported;
}

Result RegistryService::EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                                 std::vector<std::string>* names) {
  names->clear();
  // Asking for no names succeeds with an empty list.
  if (maxCount == 0) return kErrorSuccess;
  std::string name;
  // Only the name at index is fetched, however large maxCount is. A failure such as
  // kErrorNoMoreItems comes back with names empty.
  Result r = EnumKey(key, index, &name);
  if (r == kErrorSuccess) names->push_back(std::move(name));
  return r;
}

void RegistryService::CallMany(std::vector<RegistryCall>& calls) {
  // A throw from MakeCall ends the loop, leaving that call and every later one kNotAnswered.
  for (RegistryCall& call : calls) MakeCall(*this, call);
}

}  // namespace pw
