#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ov8 {

// Everything the manager's entry and window ask of the rest of the system, one method per
// call they make, so that the window can be driven against a fake. The process has one
// backend, made by NewManagerBackend().
//
// Failures: the settings methods raise EOV8Error ("Unable to write to <file>") when the file
// cannot be written, also for the write of a missing key's default by a read. Every other
// method reports failure through its result and raises nothing.
//
// Threads: ServiceStart is called on a worker thread, while the window thread may go on
// calling the settings methods; every other method is called on the window thread only.
class ManagerBackend {
 public:
  virtual ~ManagerBackend() = default;

  // The running program's version caption, e.g. "Orvanta v8.8j [856]".
  virtual std::string Caption() = 0;
  // True when the process runs with administrator rights (the user mode of the application
  // state is umAdministrator).
  virtual bool IsAdministrator() = 0;
  // Pushes a state code onto the application state.
  virtual void EnterState(std::uint16_t aAS) = 0;

  // Points the application log at the program's log file and resumes it.
  virtual void StartLog() = 0;
  // Switches the application log's tracing on or off.
  virtual void SetTracing(bool aOn) = 0;

  // Full path of the add-in settings file OV8_Addin.ini in the server folder.
  virtual std::string AddinSettingsFile() = 0;
  // The process's program settings file, and its replacement.
  virtual std::string ProgramSettingsFile() = 0;
  virtual void SetProgramSettingsFile(const std::string& aFileName) = 0;

  // One-call INI operations: a read of a missing key writes the default first.
  virtual std::string GetINIString(const std::string& aFileName, const std::string& aSection,
                                   const std::string& aKey, const std::string& aDefault) = 0;
  virtual int GetINIInteger(const std::string& aFileName, const std::string& aSection,
                            const std::string& aKey, int aDefault) = 0;
  virtual bool GetINIBoolean(const std::string& aFileName, const std::string& aSection,
                             const std::string& aKey, bool aDefault) = 0;
  virtual void SetINIString(const std::string& aFileName, const std::string& aSection,
                            const std::string& aKey, const std::string& aValue) = 0;

  // The state text of a service ("Running", "Not Installed", ...); its code is the result.
  // An empty computer name means this computer.
  virtual std::uint32_t ServiceStatus(const std::string& aMachine, const std::string& aService,
                                      std::string& aStateText) = 0;
  // Stops the service when it runs, starts it and waits (bounded) until it runs. True when
  // it runs at the end.
  virtual bool ServiceStart(const std::string& aMachine, const std::string& aService) = 0;

  // The key of the process's WebLinks client, sent as it is.
  virtual void SetAPIkey(const std::string& aAPIkey) = 0;
  // Searches the WebLinks API for aTerm and returns the number of results; 0 on any failure,
  // which aWhy (when given) then names ("" when the search did not fail).
  virtual std::size_t Search(const std::string& aTerm, std::string* aWhy = nullptr) = 0;
};

// The process's backend over the system's own units. Made once, by the program's entry,
// after the shared layers have started.
std::unique_ptr<ManagerBackend> NewManagerBackend();

}  // namespace ov8
