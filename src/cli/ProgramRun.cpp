#include "cli/ProgramRun.h"

#include "cli/Secret.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"

namespace pw {

int RunProgram(const std::vector<std::string>& args, CommandIo io) {
  io.passwords = SystemPasswordSources();
  auto makeEnvironment = [](const NetworkSettings& settings) {
    // Never destroyed: a scan given up at its deadline may go on using it until the process ends.
    PlatformServices& platform = MakePlatform(settings).release()->Services();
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
    return environment;
  };
  return RunCommand(args, makeEnvironment, io);
}

}  // namespace pw
