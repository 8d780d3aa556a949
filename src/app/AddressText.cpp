#include "app/AddressText.h"

#include <cstdio>

namespace pw::app {

std::string AddressText(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", AddressField(address, 0),
                AddressField(address, 1), AddressField(address, 2), AddressField(address, 3));
  return text;
}

}  // namespace pw::app
