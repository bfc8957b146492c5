#pragma once

#include <string>
#include <vector>

#include "Utility/ocCMDline.h"
#include "Utility/ocLog.h"
#include "engine/ovEngineContext.h"
#include "engine/ovService.h"
#include "platform/Env.h"
#include "platform/SystemJournal.h"

namespace ov8 {

// The usage text, line by line, with aName (the program's file name without extension).
std::vector<std::string> EngineUsageText(const std::string& aName);

// The command of one process after the banner: the usage text, or the command loop (a control
// action on the running instance, INSTALL, UNINSTALL or a run of the engine, repeated for
// STATUS while the user asks for a refresh). Prompts wait on the context Env's console,
// whose reading ends at once without a console. Returns the exit code: 0, or 1 after a
// failure (its message logged) or a run that ended with an error.
int EngineCommand(const TocCMDline& aCmd, TEngineContext& aContext);

// The log's journal in service mode: each line to aJournal under aName, errors (level 0 and
// below) as errors, 1 as warnings, 2 as notices, trace lines (99) as debug, the rest as info.
TLogAlertEvent JournalSink(platform::SystemJournal& aJournal, const std::string& aName);

// The engine's entry after the shared start-up: sets up the command line and the log, writes
// the banner, builds the engine's context on aEnv and the start-up's objects, and carries out
// the command. Returns the process's exit code.
int EngineEntry(platform::Env& aEnv);

// The whole engine program: the shared start-up, then EngineEntry. A failure of the start-up
// itself goes to standard error with exit code 1.
int RunEngineProgram(int argc, const char* const* argv);

}  // namespace ov8
