// Writes the engine's systemd unit as INSTALL writes it, for a program installed at a fixed
// path (the package's unit). Run at build time:
//
//   service_unit ENGINE_FILE INSTALLED_PATH ACCOUNT COMMON_DATA OUTPUT
//
// ENGINE_FILE is the built engine (its version record names the data folder), INSTALLED_PATH
// where the package puts it, ACCOUNT the service's account ("" for root), COMMON_DATA the
// machine-wide data folder the installed engine uses ("/var/opt").
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "Utility/ocCMDline.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocVersionInfo.h"
#include "engine/ovServiceInstall.h"
#include "platform/Env.h"
#include "platform/linux/LinuxServiceManager.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: service_unit ENGINE_FILE INSTALLED_PATH ACCOUNT COMMON_DATA OUTPUT\n");
    return 2;
  }
  const std::string engine = argv[1], path = argv[2], account = argv[3], commonData = argv[4],
                    output = argv[5];
  try {
    const ov8::TVersionInfo version(engine, ov8::platform::Env::Default().GetFileSystem());
    if (!version.HasVersionInfo()) throw std::runtime_error(engine + " has no version record");
    // The program settings file the installed engine computes for itself at INSTALL.
    const std::string baseData = ov8::JoinPath(ov8::JoinPath(commonData, version.Product()),
                                               fmt::format("v{}", version.Major()));
    const std::string settingsFile = ov8::JoinPath(ov8::MakeFolderLayout(baseData).Config,
                                                   ov8::NameWithoutExtension(path) + ".ini");
    std::vector<std::string> arguments{path, "/INSTALL"};
    if (!account.empty()) arguments.push_back("/U:" + account);
    ov8::TocCMDline cmd(arguments);
    cmd.SetSwitchChar('/');
    cmd.SetSwitchValueChar(':');
    cmd.SetIgnoreSwitchCase(true);
    const std::string text = ov8::platform::UnitFileText(
        ov8::EngineServiceDefinition(cmd, path, settingsFile, baseData));
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + output);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_unit: %s\n", e.what());
    return 1;
  }
}
