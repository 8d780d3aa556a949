#pragma once
#include <functional>
#include <optional>

#include "platform/MessageText.h"
#include "platform/NetworkService.h"
#include "platform/RegistryService.h"
#include "platform/ServiceControl.h"
#include "platform/TargetFiles.h"

namespace pw {

// How network targets are reached; applied before the first connection.
struct NetworkSettings {
  unsigned timeoutMs = 20000;    // the longest any one network operation may wait
  std::optional<unsigned> port;  // none: the system's own (445)
};

// The services of the computer the program runs on, made once per process.
struct PlatformServices {
  RegistryService& registry;  // local ("" machine name) and remote targets
  NetworkService& network;    // ipc$ connections
  const MessageTextService& messages;
  std::function<void(const NetworkSettings&)> configureNetwork;
  // Remote computers' service control managers, over the ipc$ connections of `network`; null
  // where this platform has no backend for it yet.
  ServiceControlService* serviceControl = nullptr;
  // The files of the local computer ("" machine name) and of remote ones (through their
  // administrative shares on the connections of `network`).
  TargetFileService* files = nullptr;
};

PlatformServices& DefaultPlatform();

// The message texts of this platform (also used on their own, e.g. by tests).
const MessageTextService& SystemMessages();

}  // namespace pw
