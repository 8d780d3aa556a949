#pragma once
#include "platform/MessageText.h"
#include "platform/NetworkService.h"
#include "platform/RegistryService.h"

namespace pw {

// The services of the computer the program runs on, made once per process.
struct PlatformServices {
  RegistryService& registry;  // local ("" machine name) and remote targets
  NetworkService& network;    // ipc$ connections
  const MessageTextService& messages;
};

PlatformServices& DefaultPlatform();

// The message texts of this platform (also used on their own, e.g. by tests).
const MessageTextService& SystemMessages();

}  // namespace pw
