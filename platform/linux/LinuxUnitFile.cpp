// The systemd unit that Install writes: the definition checked, each value escaped as systemd
// reads it back, the sandbox around the engine.
#include <initializer_list>
#include <string>

#include "platform/SystemError.h"
#include "platform/linux/LinuxServiceManager.h"

namespace ov8::platform {

namespace {

// Text for ExecStart=: systemd expands "%" specifiers and "$" variables and unescapes "\".
std::string EscapeCommandLine(const std::string& aCommandLine) {
  std::string escaped;
  for (char c : aCommandLine) {
    if (c == '%' || c == '$' || c == '\\') escaped += c;  // doubled: taken literally
    escaped += c;
  }
  return escaped;
}

// One argument as systemd reads it back exactly: in double quotes, with quotes and
// backslashes escaped by a backslash, "%" and "$" doubled.
std::string QuotedArgument(const std::string& aArgument) {
  std::string quoted = "\"";
  for (char c : aArgument) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + '"';
}

// A path in a setting: systemd expands specifiers there; "-" lets the service start when the
// folder is missing. In a list of paths each is quoted, so a blank does not split it.
std::string PathSetting(const std::string& aPath, bool aInList) {
  std::string text = aInList ? "\"-" : "-";
  for (char c : aPath) {
    if (c == '%') text += c;
    text += c;
  }
  return aInList ? text + '"' : text;
}

// The program file a unit starts: its first argument, or the command line's first word.
std::string ProgramPath(const ServiceDefinition& aService) {
  if (!aService.Arguments.empty()) return aService.Arguments.front();
  const std::string& line = aService.CommandLine;
  if (!line.empty() && line.front() == '"') return line.substr(1, line.find('"', 1) - 1);
  return line.substr(0, line.find_first_of(" \t"));
}

bool IsBelow(const std::string& aPath, std::initializer_list<const char*> aFolders) {
  for (const char* folder : aFolders)
    if (aPath.rfind(folder, 0) == 0) return true;
  return false;
}

bool HasControlCharacter(const std::string& aText) {
  for (unsigned char c : aText)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}
// Refuses a definition that cannot be written as a unit: every value lands on one line of it.
void CheckDefinition(const ServiceDefinition& aService) {
  if (!aService.Password.empty())
    throw ESystemError("CreateService",
                       "a systemd unit runs under its User= account without a password; "
                       "leave out the password (/P)");
  const bool byArguments = !aService.Arguments.empty();
  if (byArguments ? aService.Arguments.front().empty() : aService.CommandLine.empty())
    throw ESystemError("CreateService", "invalid command line for the unit");
  for (const std::string& argument : aService.Arguments)
    if (HasControlCharacter(argument))
      throw ESystemError("CreateService", "invalid command line for the unit");
  if (HasControlCharacter(aService.CommandLine))
    throw ESystemError("CreateService", "invalid command line for the unit");
  if (HasControlCharacter(aService.DisplayName) || HasControlCharacter(aService.Documentation))
    throw ESystemError("CreateService", "invalid display name for the unit");
  if (aService.Account.find_first_of(" \t\\/:") != std::string::npos ||
      HasControlCharacter(aService.Account))
    throw ESystemError("CreateService", "invalid account \"" + aService.Account +
                                            "\": give a local user name for User=");
  for (const std::string& folder : aService.WritableFolders)
    if (folder.empty() || folder.front() != '/' || HasControlCharacter(folder) ||
        folder.find_first_of("\"'\\") != std::string::npos)
      throw ESystemError("CreateService", "invalid data folder \"" + folder +
                                              "\": give an absolute path without quotes");
}

std::string ExecStartText(const ServiceDefinition& aService) {
  if (aService.Arguments.empty()) return EscapeCommandLine(aService.CommandLine);
  std::string execStart;
  for (const std::string& argument : aService.Arguments) {
    if (!execStart.empty()) execStart += ' ';
    execStart += QuotedArgument(argument);
  }
  return execStart;
}

// The [Service] lines up to the sandbox: the program, its restarts, its account and folders.
std::string ServiceText(const ServiceDefinition& aService) {
  std::string text =
      "Type=notify\n"
      "ExecStart=" +
      ExecStartText(aService) +
      "\n"
      // SIGHUP runs a housekeeping tick at once.
      "ExecReload=/bin/kill -HUP $MAINPID\n";
  // A stop asked for ends with 0 and stays a stop.
  if (aService.RestartOnFailure)
    text += "Restart=on-failure\nRestartSec=" + std::to_string(aService.RestartDelaySeconds) + "\n";
  text +=
      "TimeoutStopSec=15\n"
      // Each search held open takes two descriptors.
      "LimitNOFILE=65536\n";
  if (!aService.Account.empty()) text += "User=" + aService.Account + "\n";
  // The shared status block lives in a folder only the service's account can write.
  text += "RuntimeDirectory=" + aService.Name +
          "\n"
          "RuntimeDirectoryMode=0700\n"
          "UMask=0027\n";
  if (!aService.WritableFolders.empty()) {
    text += "WorkingDirectory=" + PathSetting(aService.WritableFolders.front(), false) + "\n";
    text += "ReadWritePaths=";
    for (std::size_t i = 0; i < aService.WritableFolders.size(); ++i)
      text += (i == 0 ? "" : " ") + PathSetting(aService.WritableFolders[i], true);
    text += "\n";
  }
  return text;
}

// The sandbox lines. It must not hide the program itself: one started from a build tree in a
// home or temporary folder keeps that folder visible.
std::string SandboxText(const std::string& aProgram) {
  std::string text = "ProtectSystem=strict\n";
  text += IsBelow(aProgram, {"/home/", "/root/", "/run/user/"}) ? "ProtectHome=read-only\n"
                                                                : "ProtectHome=yes\n";
  if (!IsBelow(aProgram, {"/tmp/", "/var/tmp/"})) text += "PrivateTmp=yes\n";
  text +=
      "PrivateDevices=yes\n"
      "PrivateIPC=yes\n"
      "PrivateUsers=yes\n"
      "NoNewPrivileges=yes\n"
      "CapabilityBoundingSet=\n"
      "AmbientCapabilities=\n"
      // Netlink lists the local addresses; AF_UNIX reaches systemd, the bus and the journal.
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=~@privileged @resources\n"
      "SystemCallErrorNumber=EPERM\n"
      "SystemCallArchitectures=native\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "ProcSubset=pid\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RemoveIPC=yes\n"
      "KeyringMode=private\n"
      "DevicePolicy=closed\n";
  return text;
}

}  // namespace

std::string UnitFileText(const ServiceDefinition& aService) {
  CheckDefinition(aService);
  std::string text = "[Unit]\nDescription=" + aService.DisplayName + "\n";
  if (!aService.Documentation.empty()) text += "Documentation=" + aService.Documentation + "\n";
  // The engine looks for the library server and the API over the network from the start.
  text +=
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n[Service]\n";
  text += ServiceText(aService);
  text += SandboxText(ProgramPath(aService));
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

}  // namespace ov8::platform
