#pragma once
#include <memory>
#include <optional>

#include "platform/MessageText.h"
#include "platform/NetworkService.h"
#include "platform/RegistryService.h"
#include "platform/ServiceControl.h"
#include "platform/TargetFiles.h"

namespace pw {

// How network targets are reached, fixed when a platform is made.
struct NetworkSettings {
  unsigned timeoutMs = 20000;    // the longest any one network operation may wait
  std::optional<unsigned> port;  // none: the system's own (445)
};

// The services of the computer the program runs on.
struct PlatformServices {
  RegistryService& registry;  // local ("" machine name) and remote targets
  NetworkService& network;    // ipc$ connections
  const MessageTextService& messages;
  // Remote computers' service control managers, over the ipc$ connections of `network`; null
  // where this platform has no backend for it yet.
  ServiceControlService* serviceControl = nullptr;
  // The files of the local computer ("" machine name) and of remote ones (through their
  // administrative shares on the connections of `network`).
  TargetFileService* files = nullptr;
};

// A platform's services and what they are made of, owned together. Those that reach other
// computers share one set of connections, made with the platform's settings and never changed.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual PlatformServices& Services() = 0;
};

std::unique_ptr<Platform> MakePlatform(const NetworkSettings& settings);

// The window's platform: made once per process, with the default settings.
PlatformServices& DefaultPlatform();

// The message texts of this platform (also used on their own, e.g. by tests).
const MessageTextService& SystemMessages();

}  // namespace pw
