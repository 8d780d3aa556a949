#include "cli/ProgramRun.h"

#include "cli/Secret.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"

namespace pw {

int RunProgram(const std::vector<std::string>& args, CommandIo io) {
  PlatformServices& platform = DefaultPlatform();
  CliEnvironment environment;
  environment.registry = &platform.registry;
  environment.network = &platform.network;
  environment.messages = &platform.messages;
  environment.serviceControl = platform.serviceControl;
  environment.localFiles = platform.files;
  environment.remoteFiles = platform.files;  // administrative shares on the scan's connection
  environment.openHive = [](const std::string& path, const std::vector<std::string>& users) {
    return CreateHiveRegistry(path, users);
  };
  io.passwords = SystemPasswordSources();
  io.configureNetwork = [&platform](unsigned timeoutMs, std::optional<unsigned> port) {
    platform.configureNetwork(NetworkSettings{timeoutMs, port});
  };
  return RunCommand(args, environment, io);
}

}  // namespace pw
