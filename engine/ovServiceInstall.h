#pragma once

#include <string>

#include "Utility/ocCMDline.h"
#include "Utility/ocLog.h"
#include "platform/ServiceManager.h"

namespace ov8 {

// The command line the service is started with: the program's path, "/SILENT", the default
// program settings file as "/I:" in double quotes, then "/F:" and "/O:" in double quotes when
// aStatusFile and aLogFile are not empty. A path with a blank is put in double quotes too,
// since the service manager would otherwise split it.
std::string ServiceCommandLine(const std::string& aProgramPath, const std::string& aSettingsFile,
                               const std::string& aStatusFile, const std::string& aLogFile);

// What INSTALL registers for the program at aProgramPath: the command line above, also
// argument by argument, the account and password of switches U and P, and as the folders the
// service writes the data folder (the base data folder, where a relative /O: log lands) and
// the folders of absolute /O: and /F: files. The package's unit is written from it too, so both
// stay one text. The account is given only the data folder, its Log, Config and Server folders and
// the engine's files there, the /O: file (and its folder only when INSTALL makes it), and the
// folder of the /F: file as a folder of the service's own.
platform::ServiceDefinition EngineServiceDefinition(const TocCMDline& aCmd,
                                                    const std::string& aProgramPath,
                                                    const std::string& aSettingsFile,
                                                    const std::string& aDataFolder);

// Why INSTALL refuses the data folder or the file of /O: or /F: (a relative one lies in the
// data folder): one of them is or lies in a system folder, not made for the service. Empty
// when none is.
std::string RefusedServicePath(const TocCMDline& aCmd, const std::string& aDataFolder);

// Registers the service OV8_ZTWLAPIservice on the machine of switch N with the account of
// switch U (EngineServiceDefinition). Raises ESystemError (logged): "OpenSCManager" when the
// service manager cannot be reached, "CreateService" when the registration fails (also when
// it exists, a password is given with P where the service manager takes none: systemd, or
// RefusedServicePath refuses a path).
void InstallService(platform::ServiceManager& aServices, const TocCMDline& aCmd, TAppLog& aLog,
                    const std::string& aProgramPath, const std::string& aSettingsFile,
                    const std::string& aDataFolder = "");

// Removes the registration. Raises ESystemError (logged): "OpenSCManager", "OpenService" when
// the service is not installed, "DeleteService".
void UninstallService(platform::ServiceManager& aServices, const TocCMDline& aCmd, TAppLog& aLog);

// Whether this process is the installed service as aServices started it. False on any
// failure; reports nothing.
bool IsServiceAccount(platform::ServiceManager& aServices);

}  // namespace ov8
