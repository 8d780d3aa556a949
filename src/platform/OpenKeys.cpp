#include "platform/OpenKeys.h"

#include <algorithm>

namespace pw {

OpenKeys::~OpenKeys() {
  while (!m_keys.empty()) {
    RegKey key = m_keys.back();
    m_keys.pop_back();
    try {
      m_registry.CloseKey(key);
    } catch (...) {  // the failure that is unwinding is the one to report
    }
  }
}

void OpenKeys::Call(std::vector<RegistryCall>& calls) {
  if (calls.empty()) return;
  auto settle = [&] {
    for (const RegistryCall& call : calls) {
      if (call.result == kNotAnswered) continue;
      if (call.kind == RegistryCall::Kind::OpenKey && call.result == kErrorSuccess &&
          call.opened != 0) {
        Add(call.opened);
      } else if (call.kind == RegistryCall::Kind::CloseKey) {
        Forget(call.key);
      }
    }
  };
  try {
    m_registry.CallMany(calls);
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

void OpenKeys::Add(RegKey key) {
  if (key != 0) m_keys.push_back(key);
}

void OpenKeys::Forget(RegKey key) {
  m_keys.erase(std::remove(m_keys.begin(), m_keys.end(), key), m_keys.end());
}

void OpenKeys::Close() {
  if (m_keys.empty()) return;
  // One flight for them all, the last opened first.
  std::vector<RegistryCall> calls;
  for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key) {
    calls.push_back(RegistryCall::Close(*key));
  }
  try {
    m_registry.CallMany(calls);
  } catch (...) {
    // The closes answered are done; the rest, the one that threw among them, are tried again
    // when this goes.
    for (const RegistryCall& call : calls) {
      if (call.result != kNotAnswered) Forget(call.key);
    }
    throw;
  }
  m_keys.clear();  // a refused close is dropped: nothing read depends on it
}

}  // namespace pw
