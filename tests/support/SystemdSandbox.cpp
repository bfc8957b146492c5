/*
 * Drives a real systemd instance through a bash script whose path is fixed at build time, giving
 * the script a verb for each stage: check, boot, kill and shutdown. The constructor must boot
 * successfully before anything else works, because it stores the host PID of the instance's PID 1
 * (zPid1). Run, Root and BusAddress all reach the instance through that PID: Run enters its
 * namespaces with nsenter, and Root and BusAddress go through /proc.
 */
#include "tests/support/SystemdSandbox.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace ov8::testing {

namespace {

const std::string kScript = OV8_SYSTEMD_SANDBOX_SCRIPT;

// Strips only trailing newlines and spaces, so "4711 \n" becomes "4711".
std::string Trimmed(std::string aText) {
  while (!aText.empty() && (aText.back() == '\n' || aText.back() == ' ')) aText.pop_back();
  return aText;
}

// Runs aArguments (the program first), bounded by aTimeoutMs.
CommandResult RunCommand(const std::vector<std::string>& aArguments, int aTimeoutMs) {
  // aArguments must hold at least the program, since front() is read unchecked.
  return platform::RunProgram(aArguments.front(), {aArguments.begin() + 1, aArguments.end()},
                              std::chrono::milliseconds(aTimeoutMs));
}

}  // namespace

std::string SystemdSandbox::Unavailable() {
  CommandResult check = RunCommand({"/bin/bash", kScript, "check"}, 10000);
  // Exit code 0 means a sandbox can run; otherwise the script's own output is the reason given.
  if (check.ExitCode == 0) return {};
  std::string why = Trimmed(check.Output);
  return "needs a systemd sandbox: " + (why.empty() ? std::string("check failed") : why);
}

SystemdSandbox::SystemdSandbox(const std::vector<std::string>& aBinds) {
  std::random_device random;
  // The PID and a random number in the folder name keep folders apart for parallel test processes
  // and for repeated sandboxes in one process.
  zState = (std::filesystem::temp_directory_path() /
            ("ov8-sandbox." + std::to_string(::getpid()) + "." + std::to_string(random())))
               .string();
  std::vector<std::string> command{"/bin/bash", kScript, "boot", zState,
                                   std::to_string(::getpid())};
  command.insert(command.end(), aBinds.begin(), aBinds.end());
  CommandResult boot = RunCommand(command, 90000);
  std::string pid = Trimmed(boot.Output);
  // The destructor does not run when a constructor throws, so the kill here removes whatever part
  // of the boot happened.
  if (boot.ExitCode != 0 || pid.empty()) {
    RunCommand({"/bin/bash", kScript, "kill", zState}, 20000);
    throw std::runtime_error("the systemd sandbox did not boot (see its messages above)");
  }
  // The script's trimmed output is the host PID of the instance's PID 1; std::stol throws on
  // non-numeric text.
  zPid1 = static_cast<pid_t>(std::stol(pid));
}

SystemdSandbox::~SystemdSandbox() { RunCommand({"/bin/bash", kScript, "shutdown", zState}, 30000); }

CommandResult SystemdSandbox::Run(const std::vector<std::string>& aCommand, int aTimeoutMs) const {
  // Inside is another system: the host test's runtime folder means nothing there.
  std::vector<std::string> command{"/usr/bin/nsenter", "-t", std::to_string(zPid1), "-a",
                                   "/usr/bin/env",     "-u", "OV8_RUNTIME_DIR"};
  command.insert(command.end(), aCommand.begin(), aCommand.end());
  return RunCommand(command, aTimeoutMs);
}

std::string SystemdSandbox::UnitProperty(const std::string& aUnit,
                                         const std::string& aProperty) const {
  std::string value = Run({"systemctl", "show", "-p", aProperty, "--value", aUnit}).Output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool SystemdSandbox::VerifyUnitFile(const std::string& aUnit) const {
  // Exit code 77 marks a missing systemd-analyze and counts as acceptance; the verify output is
  // sent to standard error.
  const CommandResult verify = Run({"sh", "-c",
                                    "command -v systemd-analyze >/dev/null || exit 77; "
                                    "systemd-analyze verify --man=no /etc/systemd/system/" +
                                        aUnit + " >&2"});
  return verify.ExitCode == 0 || verify.ExitCode == 77;
}

std::string SystemdSandbox::AwaitUnitProperty(const std::string& aUnit,
                                              const std::string& aProperty,
                                              const std::string& aExpected) const {
  std::string value;
  // This makes 500 tries, 20 ms apart, plus each systemctl call's time, or about 10 seconds. It
  // gives the last value even when it never matched.
  for (int i = 0; i < 500 && (value = UnitProperty(aUnit, aProperty)) != aExpected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return value;
}

std::string SystemdSandbox::BusAddress() const {
  return "unix:path=" + Root() + "/run/dbus/system_bus_socket";
}

std::string SystemdSandbox::Root() const { return "/proc/" + std::to_string(zPid1) + "/root"; }

}  // namespace ov8::testing
