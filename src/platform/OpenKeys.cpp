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

void OpenKeys::Add(RegKey key) {
  if (key != 0) m_keys.push_back(key);
}

void OpenKeys::Forget(RegKey key) {
  m_keys.erase(std::remove(m_keys.begin(), m_keys.end(), key), m_keys.end());
}

void OpenKeys::Close() {
  while (!m_keys.empty()) {
    RegKey key = m_keys.back();
    m_keys.pop_back();
    static_cast<void>(m_registry.CloseKey(key));  // refused: nothing read depends on it
  }
}

}  // namespace pw
