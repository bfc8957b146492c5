#include "engine/ovEngineMain.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <memory>

#include "Utility/ocCMDline.h"
#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocVersionInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "engine/ovDMztwlAPI.h"
#include "engine/ovEngineContext.h"
#include "engine/ovServiceInstall.h"
#include "platform/Console.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/ServiceHost.h"
#include "platform/SystemInfo.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovVariables.h"

namespace ov8 {
namespace {

constexpr std::uint16_t kEntryLevel = 2;
// The longest an ending program waits for the log's lock held by another process.
constexpr std::chrono::seconds kLogFlushWait{2};

// The first control switch present, in the order in which they are looked for; nullptr when
// none is.
const char* FirstControlSwitch(const TocCMDline& aCmd) {
  static constexpr const char* kOrder[] = {"STATUS", "STOP",     "PAUSE", "CONTINUE",
                                           "RESET",  "SECURITY", "KILL"};
  for (const char* name : kOrder)
    if (aCmd.HasSwitch(name)) return name;
  return nullptr;
}

// The Unix spellings beside the switches: "--help" and "-h" do what /H does.
bool HasPlainArgument(const TocCMDline& aCmd, std::initializer_list<const char*> aNames) {
  for (std::int32_t i = 0; i < aCmd.ParameterCount(); ++i)
    for (const char* name : aNames)
      if (aCmd.Parameter(i) == name) return true;
  return false;
}

bool WantsHelp(const TocCMDline& aCmd) {
  return aCmd.HasSwitch("HELP") || aCmd.HasSwitch("H") || aCmd.HasSwitch("?") ||
         HasPlainArgument(aCmd, {"--help", "-h"});
}

// The exit code of a service run that ended because the library server could not be found:
// a temporary failure, so that systemd's restart policy (Restart=on-failure) starts a new
// run that looks again, while a stop asked for (exit code 0) stays a stop.
constexpr int kExitServerNotFound = 75;

// INSTALL, UNINSTALL or a run of the engine, for a pass that found no instance running.
// Returns the exit code: 1 when the run ended with an error.
int RunOrInstall(const TocCMDline& aCmd, TEngineContext& aContext, TSharedStatus& aLocal) {
  TAppLog& log = aContext.Log;
  platform::ServiceManager& services = aContext.Env.GetServiceManager();
  if (aCmd.HasSwitch("INSTALL")) {
    log.Log(kEntryLevel, fmt::format("Installing service \"{}\"", kServiceName));
    InstallService(services, aCmd, log, aContext.Program.Path, aContext.Paths.ProgramSettingsFile,
                   aContext.Paths.Folders.BaseData);
    return 0;
  }
  if (aCmd.HasSwitch("UNINSTALL")) {
    log.Log(kEntryLevel, fmt::format("Uninstalling service \"{}\"", kServiceName));
    UninstallService(services, aCmd, log);
    return 0;
  }
  std::unique_ptr<TSharedStatusBlock> block =
      CreateSharedStatus(aContext.Env.GetSharedBlocks(), log, aCmd.SwitchValue("F", ""));
  TEngineService service(aContext, *block, aLocal);
  if (IsServiceAccount(services)) {
    aContext.State.SetAppMode(amWinService);
    log.Log(kEntryLevel, "    telling Service to START ...");
    platform::ServiceHost& host = aContext.Env.GetServiceHost();
    host.InstallControlHandlers(true);
    if (!host.RunService(kServiceName, [&] { return service.ServiceMain(); })) return 1;
    return service.EndedByQuit() ? kExitServerNotFound : 0;
  }
  log.Log(kEntryLevel, "Running from Command Line ...");
  // A stop request (SIGTERM) ends the engine properly; Ctrl+C still ends the process at once.
  aContext.Env.GetServiceHost().InstallControlHandlers(false);
  return service.Run() ? 0 : 1;
}

// The log's file, size and level; the journal in service mode. Removes the lock files an
// older build left beside the log and the settings files.
void OpenEngineLog(platform::Env& aEnv, const TocCMDline& aCmd, TAppLog& aLog,
                   const std::string& aName) {
  aLog.SetUnique(false);
  aLog.SetMaxLines(300);
  aLog.SetLevel(4);
  aLog.SetFileName(JoinPath(JoinPath(ServerPaths().Folders.BaseData, "Log"), aName + ".log"));
  if (aCmd.HasSwitch("O")) {
    aLog.SetMaxLines(0);
    aLog.SetFileName(aCmd.SwitchValue("O", ""));
  }
  aLog.Open();
  if (int removed = RemoveOldLockFiles(aEnv.GetFileSystem(), ServerPaths(), {aLog.FileName()});
      removed > 0)
    aLog.Log(3, fmt::format("Removed {} lock files that an older version left beside its files",
                            removed));
  if (AppState().AppMode() == amWinService) {
    // journalctl -u shows what the file shows; a console run has its console instead.
    aLog.SetJournal(JournalSink(aEnv.GetJournal(), aName));
  }
}

void WriteBanner(TAppLog& aLog) {
  const TVersionInfo& version = AppVersionInfo();
  const std::string name = AppInfo().ProgramName;
  aLog.Log(kEntryLevel, fmt::format("<{}> for Windows 7,8,10 & Server 2008r2/2012", "ZanteloAPI"));
  aLog.Log(kEntryLevel, fmt::format("{} {} [{}] {}", name, version.Version(), version.Build(),
                                    version.Copyright()));
  aLog.Log(kEntryLevel, TAppLog::kSingleLine);
  switch (AppState().AppMode()) {
    case amWinGUI:
      aLog.Log(kEntryLevel, "Running in DESKTOP mode");
      break;
    case amWinService:
      aLog.Log(kEntryLevel, "Running in SERVICE mode");
      break;
    case amWinConsole:
      aLog.Log(kEntryLevel, "Running in CONSOLE mode");
      break;
    case amUnKnown:
      break;
  }
  aLog.Log(kEntryLevel, TAppLog::kSingleLine);
}

}  // namespace

std::vector<std::string> EngineUsageText(const std::string& aName) {
  return {
      fmt::format("Usage: \"{}\" [/STATUS] [/PAUSE] [/CONTINUE] [/STOP] [/KILL] [/RESET] "
                  "[/I:<inifile>] [/H] [/?] [/M:<machine>] [/INSTALL] [/U:<user>] [/P:<psw>] "
                  "[/F:<file>] [/UNINSTALL] [/SILENT] [/SECURITY] [/O:<stdout>]",
                  aName),
      "",
      "Description:",
      "   /PAUSE     pause processing",
      "   /CONTINUE  continue processing",
      "   /STOP      stop process",
      "   /KILL      kill process",
      "   /STATUS    get status",
      "   /RESET     reset status",
      "   /INSTALL   install NT service",
      "   <user>     service account \"DomainName\\Username\", default: \"LocalSystem\"",
      "   <psw>      service account password",
      "   <machine>  NT service machine name",
      "   <file>     shared status file",
      "   /UNINSTALL uninstall NT service",
      "   <inifile>  configuration file, default is <name>.INI in program directory",
      "   /SILENT    no stdout output",
      "   <stdout>   stdout file",
      "   /SECURITY  print security info",
      "   /Q         no user input in STATUS",
      "",
      "WARNING:",
      "Long names containing spaces put as quoted parameter",
      "",
      "Examples :",
      fmt::format("  {}", aName),
      fmt::format("  {} /STOP", aName),
      fmt::format("  {} /STATUS", aName),
      fmt::format("  {} /INSTALL /O:stdout.txt /F:aTYPE.1.pid", aName),
  };
}

int EngineCommand(const TocCMDline& aCmd, TEngineContext& aContext) {
  TAppLog& log = aContext.Log;
  if (WantsHelp(aCmd)) {
    for (const std::string& line : EngineUsageText(aContext.Program.Name))
      log.Log(kEntryLevel, line);
    return 0;
  }
  log.Log(kEntryLevel, "Checking parameters ...");

  const bool silent = aCmd.HasSwitch("SILENT") || aCmd.HasSwitch("Q");
  const bool status = aCmd.HasSwitch("STATUS");
  platform::Console& console = aContext.Env.GetConsole();
  int exitCode = 0;
  bool refresh = false;
  do {
    refresh = false;
    TSharedStatus local;
    std::unique_ptr<TSharedStatusBlock> block;
    try {
      block = OpenSharedStatus(aContext.Env.GetSharedBlocks(), log);
      const char* control = FirstControlSwitch(aCmd);
      if (block) {
        if (control == nullptr) throw EOV8Error("Cannot start, instance already running");
        ControlAction(control, *block, aContext);
        exitCode = 0;
      } else if (control != nullptr) {
        log.Log(kEntryLevel, "Service Command BUT NOT running ");
        throw EOV8Error("Program not running");
      } else {
        local.ProcessId = aContext.Program.ProcessId;
        exitCode = RunOrInstall(aCmd, aContext, local);
      }
      block.reset();
    } catch (const std::exception& e) {
      block.reset();
      log.Log(kEntryLevel, e.what());
      exitCode = 1;
      if (!silent && !status) {
        log.Log(kEntryLevel, "");
        log.Log(kEntryLevel, "Press <Enter> to quit");
        console.ReadLine();
      }
    }
    if (!silent) {
      log.Log(kEntryLevel, "");
      // Without a console nobody can ask for another pass, so the loop ends.
      if (status) {
        log.Log(kEntryLevel, "Press <Enter> to refresh, <Ctrl+C> to quit...");
        refresh = console.ReadLine().has_value();
      }
    }
  } while (refresh);
  return exitCode;
}

int EngineEntry(platform::Env& aEnv) {
  TocCMDline& cmd = AppCMDline();
  cmd.SetSwitchChar('/');
  cmd.SetSwitchValueChar(':');
  cmd.SetIgnoreSwitchCase(true);

  // The service manager starts the engine as root or as the /U account, never as a
  // "SYSTEM" account, so service mode is told by the service manager itself.
  if (AppState().AppMode() != amWinService && IsServiceAccount(aEnv.GetServiceManager()))
    AppState().SetAppMode(amWinService);

  const std::string name = AppInfo().ProgramName;
  if (HasPlainArgument(cmd, {"--version"})) {
    // Nothing else: no banner, no log, no engine.
    const TVersionInfo& version = AppVersionInfo();
    aEnv.GetConsole().WriteLine(fmt::format("{} {}.{}.{}.{} ({})", name, version.Major(),
                                            version.Minor(), version.Release(), version.Build(),
                                            version.Caption()));
    return 0;
  }

  TAppLog& log = AppLog();
  OpenEngineLog(aEnv, cmd, log, name);
  WriteBanner(log);

  TOVcommsLink link(OVcomms());
  platform::StopSignal stop;
  TEngineContext context{
      .Env = aEnv,
      .Log = log,
      .State = AppState(),
      .WebLinks = WebLinksAPI(),
      .Link = link,
      .Stop = stop,
      .Paths = ServerPaths(),
      .Program = {.Name = name,
                  .Path = AppInfo().ProgramPath,
                  .ComputerName = AppInfo().ComputerName,
                  .ProcessId = static_cast<std::uint32_t>(aEnv.GetSystemInfo().ProcessId())},
      .Module = {}};
  // The listener's cap follows the descriptor limit the start-up raised.
  context.Module.Server = EngineServerOptions(aEnv.GetProcessResources().DescriptorLimit());
  // The search for the library server waits between its passes; a stop ends the wait and
  // the search at once.
  OVcomms().SetStop(&stop);
  const int exitCode = EngineCommand(cmd, context);
  OVcomms().SetStop(nullptr);
  // Lines that found the log's lock held elsewhere; an end never waits long for them.
  log.Flush(kLogFlushWait);
  return exitCode;
}

TLogAlertEvent JournalSink(platform::SystemJournal& aJournal, const std::string& aName) {
  return [&aJournal, aName](std::int32_t aLevel, const std::string& aLine) {
    using platform::JournalPriority;
    const JournalPriority priority = aLevel <= 0   ? JournalPriority::Error
                                     : aLevel == 1 ? JournalPriority::Warning
                                     : aLevel == 2 ? JournalPriority::Notice
                                     : aLevel < 99 ? JournalPriority::Info
                                                   : JournalPriority::Debug;
    aJournal.Write(priority, aName, aLine);
  };
}

int RunEngineProgram(int argc, const char* const* argv) {
  try {
    platform::Env& env = platform::Env::Default();
    // The engine is a server: its answers come and go at a high rate.
    platform::ProcessResources& resources = env.GetProcessResources();
    resources.KeepFreedMemory();
    // Each search held open takes two descriptors; the listener's cap follows what this gets.
    resources.RaiseDescriptorLimit();
    StartProcess(argc, argv, true, env);
    return EngineEntry(env);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace ov8
