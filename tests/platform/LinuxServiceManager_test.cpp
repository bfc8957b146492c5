/*
 * Tests the Linux service manager's pure functions and its hand-over of paths to an account.
 * ServiceStateOfUnit turns a systemd unit's load state, active state and job type into a service
 * state code. UnitFileText turns a ServiceDefinition into unit-file text or refuses it.
 * LinuxServiceManager reports a bus it cannot reach, and GiveToAccount changes the owners of
 * listed paths. Every refusal is an ESystemError whose label ("CreateService", "OpenSCManager")
 * and description the tests check. The ownership tests need root and an account named nobody, and
 * they read owners with lstat, so a link is judged by itself.
 */
#include "platform/linux/LinuxServiceManager.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/SystemError.h"
#include "platform/testing/TempDir.h"

namespace ov8::platform {
namespace {

// A job outranks the active state: a start or restart job gives start-pending even from inactive
// or failed, and a stop job gives stop-pending even while active. Without a job, an empty or
// not-found load state means not installed, unless the unit is still active.
TEST(LinuxServiceManagerTest, UnitStatesMapToServiceStates) {
  struct Case {
    const char* LoadState;
    const char* ActiveState;
    const char* JobType;
    std::uint32_t Expected;
  };
  // Each row is one (load, active, job) triple. For example, "masked" with "inactive" counts as
  // stopped, not missing, so a masked unit still counts as installed.
  const Case cases[] = {
      {"not-found", "inactive", "", kServiceNotInstalled},
      {"", "", "", kServiceNotInstalled},
      {"loaded", "inactive", "", kServiceStopped},
      {"loaded", "failed", "", kServiceStopped},
      {"masked", "inactive", "", kServiceStopped},
      {"loaded", "activating", "start", kServiceStartPending},
      {"loaded", "inactive", "start", kServiceStartPending},
      {"loaded", "failed", "restart", kServiceStartPending},
      {"loaded", "active", "", kServiceRunning},
      {"loaded", "reloading", "", kServiceRunning},
      {"loaded", "active", "stop", kServiceStopPending},
      {"loaded", "deactivating", "", kServiceStopPending},
      // Removed while it runs: still there until it stops.
      {"not-found", "active", "", kServiceRunning},
  };
  for (const Case& c : cases) {
    // The streamed triple names the failing row, since a failure inside the loop would not
    // otherwise say which case it was.
    EXPECT_EQ(c.Expected, ServiceStateOfUnit(c.LoadState, c.ActiveState, c.JobType))
        << c.LoadState << " / " << c.ActiveState << " / job " << c.JobType;
  }
}

// Builds a definition with a fixed name and display name. Account and password default to empty,
// which the later tests treat as no User= line and no password.
ServiceDefinition Definition(std::string aCommandLine, std::string aAccount = "",
                             std::string aPassword = "") {
  ServiceDefinition service;
  service.Name = "OV8_ZTWLAPIservice";
  service.DisplayName = "ZanteloAPI";
  service.CommandLine = std::move(aCommandLine);
  service.Account = std::move(aAccount);
  service.Password = std::move(aPassword);
  return service;
}

// Each fragment is matched together with its surrounding newlines, so it must stand as whole lines
// of the text. TimeoutStopSec is matched only up to "=", so any value passes. The first writable
// folder becomes WorkingDirectory, and every folder goes into ReadWritePaths quoted with a leading
// "-". The folder with a blank shows that quoting keeps it one path.
TEST(LinuxServiceManagerTest, UnitFileRegistersAHardenedNotifyServiceForMultiUser) {
  ServiceDefinition service = Definition("/opt/ov8/OV8_Zantelo /SILENT \"/I:/etc/opt/x.ini\"");
  service.WritableFolders = {"/var/opt/Orvanta/v8", "/var/log/ov8 runs"};
  service.Documentation = "man:OV8_Zantelo(8)";
  service.RestartOnFailure = true;
  const std::string text = UnitFileText(service);
  for (const char* line : {"[Unit]\nDescription=ZanteloAPI\nDocumentation=man:OV8_Zantelo(8)\n",
                           "\nAfter=network-online.target\n",
                           "\nWants=network-online.target\n",
                           "\n[Service]\nType=notify\n",
                           "\nExecStart=/opt/ov8/OV8_Zantelo /SILENT \"/I:/etc/opt/x.ini\"\n",
                           "\nExecReload=/bin/kill -HUP $MAINPID\n",
                           "\nRestart=on-failure\n",
                           "\nTimeoutStopSec=",
                           "\nLimitNOFILE=65536\n",
                           "\nRuntimeDirectory=OV8_ZTWLAPIservice\n",
                           "\nRuntimeDirectoryMode=0700\n",
                           "\nWorkingDirectory=-/var/opt/Orvanta/v8\n",
                           "\nReadWritePaths=\"-/var/opt/Orvanta/v8\" \"-/var/log/ov8 runs\"\n",
                           "\nProtectSystem=strict\n",
                           "\nPrivateTmp=yes\n",
                           "\nNoNewPrivileges=yes\n",
                           "\nCapabilityBoundingSet=\n",
                           "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n",
                           "\nSystemCallFilter=@system-service\n",
                           "\n[Install]\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin\n" << text;
  }
  // With an empty account no User= line is written at all; setting Account to "svc" adds one.
  EXPECT_EQ(std::string::npos, text.find("User="));
  service.Account = "svc";
  EXPECT_NE(std::string::npos, UnitFileText(service).find("\nUser=svc\n"));
}

// The sandbox loosens according to where the program lies. A program under /root or /home gets
// ProtectHome=read-only instead of yes, and one under /tmp or /var/tmp loses PrivateTmp. The
// quoted path with a blank shows that the program path is read up to its closing quote, not up to
// the first blank.
TEST(LinuxServiceManagerTest, SandboxLeavesTheProgramsOwnFolderVisible) {
  struct Case {
    const char* CommandLine;
    const char* Home;
    bool PrivateTmp;
  };
  const Case cases[] = {
      {"/usr/sbin/OV8_Zantelo /SILENT", "ProtectHome=yes", true},
      {"/root/src/build/bin/OV8_Zantelo", "ProtectHome=read-only", true},
      {"\"/home/ann/my build/OV8_Zantelo\" /SILENT", "ProtectHome=read-only", true},
      {"/tmp/ci/build/bin/OV8_Zantelo", "ProtectHome=yes", false},
      {"/var/tmp/x/OV8_Zantelo /Q", "ProtectHome=yes", false},
  };
  for (const Case& c : cases) {
    const std::string text = UnitFileText(Definition(c.CommandLine));
    EXPECT_NE(std::string::npos, text.find(std::string("\n") + c.Home + "\n")) << c.CommandLine;
    EXPECT_EQ(c.PrivateTmp, text.find("\nPrivateTmp=yes\n") != std::string::npos) << c.CommandLine;
  }
  // With CommandLine empty and Arguments set, the first argument is taken as the program, so
  // /tmp/b still drops PrivateTmp.
  ServiceDefinition byArguments = Definition("");
  byArguments.Arguments = {"/tmp/b/OV8_Zantelo", "/SILENT"};
  EXPECT_EQ(std::string::npos, UnitFileText(byArguments).find("PrivateTmp=yes"));
}

// systemd expands % specifiers and $ variables and treats a backslash as an escape in ExecStart,
// so the text doubles each one: 100%$HOME\a becomes 100%%$$HOME\\a. The command line's own quotes
// are kept as written.
TEST(LinuxServiceManagerTest, CommandLineIsTakenLiterallyBySystemd) {
  ServiceDefinition service = Definition("/bin/x \"/F:100%$HOME\\a\"");
  EXPECT_NE(std::string::npos,
            UnitFileText(service).find("ExecStart=/bin/x \"/F:100%%$$HOME\\\\a\"\n"));
  // Argument by argument, each is quoted whole, so that nothing in it adds or splits one.
  service.Arguments = {"/opt/my apps/x", "/O:a\"b c", "/F:100%$HOME\\a"};
  // Inside a quoted argument an embedded quote becomes \" while %, $ and backslash are doubled as
  // before. So /O:a"b c becomes "/O:a\"b c", still a single argument.
  EXPECT_NE(std::string::npos,
            UnitFileText(service).find("ExecStart=\"/opt/my apps/x\" \"/O:a\\\"b c\" "
                                       "\"/F:100%%$$HOME\\\\a\"\n"));
}

// Every refusal carries the label "CreateService". A line break in the command, the display name
// or an argument would let the text start a new line or section, as the ExecStartPre and [Service]
// cases show. Any password is refused, as are an empty command, an account with a backslash or a
// blank, and a relative writable folder.
TEST(LinuxServiceManagerTest, DefinitionsThatCannotBeAUnitAreRefused) {
  struct Case {
    ServiceDefinition Service;
    const char* Why;
  };
  const Case cases[] = {
      {Definition("/bin/x", "svc", "secret"), "password"},
      {Definition("/bin/x\nExecStartPre=/bin/evil"), "line break in command"},
      {[] {
         ServiceDefinition d = Definition("/bin/x");
         d.DisplayName = "D\n[Service]";
         return d;
       }(),
       "line break in display name"},
      {Definition(""), "no command line"},
      {Definition("/bin/x", "DomainName\\Username"), "domain account"},
      {Definition("/bin/x", "a b"), "blank in account"},
      {[] {
         ServiceDefinition d = Definition("/bin/x");
         d.Arguments = {"/bin/x", "a\nExecStartPre=/bin/evil"};
         return d;
       }(),
       "line break in an argument"},
      {[] {
         ServiceDefinition d = Definition("/bin/x");
         d.WritableFolders = {"relative"};
         return d;
       }(),
       "relative data folder"},
  };
  for (const Case& c : cases) {
    try {
      UnitFileText(c.Service);
      // Reached only when UnitFileText returns instead of throwing.
      ADD_FAILURE() << "accepted: " << c.Why;
    } catch (const ESystemError& e) {
      EXPECT_EQ("CreateService", e.Label()) << c.Why;
    }
  }
}

// Beyond the label, the description itself must contain "/P".
TEST(LinuxServiceManagerTest, PasswordRefusalSaysWhy) {
  try {
    UnitFileText(Definition("/bin/x", "svc", "secret"));
    FAIL() << "accepted a password";
  } catch (const ESystemError& e) {
    EXPECT_NE(std::string::npos, e.Description().find("/P"));
  }
}

// The bus address points into an empty temporary folder, so Connect must throw with the label
// "OpenSCManager" and a non-empty description. After that, IsStartedByServiceManager answers false
// instead of throwing.
TEST(LinuxServiceManagerTest, MachineWithoutSystemdCannotBeOpened) {
  ov8::platform::TempDir folder;
  LinuxServiceManager manager({"unix:path=" + folder.Path() + "/no-bus", ""});
  try {
    manager.Connect("");
    FAIL() << "connected to nothing";
  } catch (const ESystemError& e) {
    EXPECT_EQ("OpenSCManager", e.Label());
    EXPECT_FALSE(e.Description().empty());
  }
  EXPECT_FALSE(manager.IsStartedByServiceManager("OV8_ZTWLAPIservice"));
}

// Handing paths to a service's account: each path itself, never a link's target, never a
// second name of another file, never what lies below a folder.
class ServiceAccountTest : public ::testing::Test {
 protected:
  // Skips unless running as root, since changing file owners needs it, and records nobody's uid
  // for the owner comparisons.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it changes the owner of files";
    struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "needs the account \"nobody\"";
    zNobody = nobody->pw_uid;
  }
  // Writes aText into a file under the temporary folder and returns its full path. Running as
  // root, every file made here starts owned by uid 0.
  std::string Make(const std::string& aName, const char* aText = "root's\n") {
    std::ofstream(zDir / aName) << aText;
    return zDir / aName;
  }
  // The owner of aName itself (a link's own owner); -1 when it is missing.
  long Owner(const std::string& aName) const {
    struct stat st {};
    // lstat rather than stat, so a symbolic link reports its own owner and not its target's.
    return ::lstat((zDir / aName).c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
  }
  // Returns "label: description" of the ESystemError that GiveToAccount throws, or an empty string
  // when it accepts every path.
  std::string Refusal(const std::vector<AccountPath>& aPaths,
                      const std::string& aAccount = "nobody") const {
    try {
      GiveToAccount(aAccount, aPaths);
    } catch (const ESystemError& e) {
      return e.Label() + ": " + e.Description();
    }
    return "";
  }

  TempDir zDir;
  long zNobody = -1;
};

// Folder gives the folder itself but not files already in it, so old.txt stays root's. FileIfThere
// gives an existing plain file and skips a missing one, a symlink and a hard-linked file without
// failing the call. NewFolder leaves an existing folder root's but creates a missing one, File
// creates the named file, and OwnFolder creates its folder for the account.
TEST_F(ServiceAccountTest, GivesEachPathItselfAndNothingBeyond) {
  namespace fs = std::filesystem;
  for (const char* folder : {"data", "data/Log", "data/Server", "data/Config", "shared"})
    fs::create_directory(zDir / folder);
  Make("data/Log/old.txt");
  Make("shared/other.txt");
  Make("outside.txt");
  Make("outside2.txt");
  Make("data/Log/OV8_Zantelo.log");
  fs::create_symlink(zDir / "outside.txt", zDir / "data/Server/OV8_Addin.ini");
  fs::create_hard_link(zDir / "outside2.txt", zDir / "data/Config/OV8comms.ini");
  const std::string data = zDir / "data";
  GiveToAccount("nobody", {{data, HandOver::Folder},
                           {data + "/Log", HandOver::Folder},
                           {data + "/Config", HandOver::Folder},
                           {data + "/Server", HandOver::Folder},
                           {data + "/Log/OV8_Zantelo.log", HandOver::FileIfThere},
                           {data + "/Server/OV8_Addin.ini", HandOver::FileIfThere},
                           {data + "/Config/OV8comms.ini", HandOver::FileIfThere},
                           {data + "/Config/missing.ini", HandOver::FileIfThere},
                           {zDir / "shared", HandOver::NewFolder},
                           {zDir / "shared/z.log", HandOver::File},
                           {zDir / "new", HandOver::NewFolder},
                           {zDir / "new/y.log", HandOver::File},
                           {zDir / "own", HandOver::OwnFolder}});
  for (const char* given : {"data", "data/Log", "data/Config", "data/Server",
                            "data/Log/OV8_Zantelo.log", "shared/z.log", "new", "new/y.log", "own"})
    EXPECT_EQ(zNobody, Owner(given)) << given;
  for (const char* kept : {"data/Log/old.txt", "shared", "shared/other.txt", "outside.txt",
                           "outside2.txt", "data/Server/OV8_Addin.ini"})
    EXPECT_EQ(0, Owner(kept)) << kept;
  EXPECT_EQ(-1, Owner("data/Config/missing.ini"));
  // A file created by File gets mode 0640 once the type bits are masked off.
  EXPECT_EQ(fs::perms(0640), fs::status(zDir / "shared/z.log").permissions() & fs::perms::mask);
}

// Unlike FileIfThere, File and Folder refuse a link or a second hard link with a message naming
// the path. OwnFolder refuses an existing folder that is not already the account's, and a missing
// parent is reported with the system's error text. None of these changes an owner. An unknown
// account is refused before any path is touched, so x is never created.
TEST_F(ServiceAccountTest, WhatCannotBeHandedOverSafelyIsRefusedWithThePath) {
  namespace fs = std::filesystem;
  fs::create_directory(zDir / "taken");
  Make("outside.txt");
  fs::create_symlink(zDir / "outside.txt", zDir / "link.log");
  fs::create_symlink(zDir / "taken", zDir / "linked");
  fs::create_hard_link(zDir / "outside.txt", zDir / "second.log");
  struct Case {
    AccountPath Path;
    const char* Says;
  };
  const Case cases[] = {
      {{zDir / "link.log", HandOver::File}, "link.log is not a plain file"},
      {{zDir / "second.log", HandOver::File}, "second.log is not a plain file"},
      {{zDir / "linked", HandOver::Folder}, "linked is not a folder"},
      {{zDir / "taken", HandOver::OwnFolder}, "taken exists and is not nobody's"},
      {{zDir / "missing/z.log", HandOver::File}, "missing: No such file"},
  };
  for (const Case& c : cases) {
    const std::string refusal = Refusal({c.Path});
    // rfind from position 0 checks that the text starts with "CreateService: ".
    EXPECT_EQ(0u, refusal.rfind("CreateService: ", 0)) << refusal;
    EXPECT_NE(std::string::npos, refusal.find(c.Says)) << refusal;
  }
  for (const char* kept : {"outside.txt", "taken", "link.log", "linked"})
    EXPECT_EQ(0, Owner(kept)) << kept;
  EXPECT_EQ("CreateService: there is no account \"ov8-ghost\"",
            Refusal({{zDir / "x", HandOver::Folder}}, "ov8-ghost"));
  EXPECT_EQ(-1, Owner("x"));
}

}  // namespace
}  // namespace ov8::platform
