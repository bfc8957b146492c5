/*
 * Starts a program on Windows with anonymous pipes for its standard input and output. The
 * constructor makes the pipes, lets the child inherit only its own ends through a handle list,
 * then closes its copies of those ends. ReadSome polls the output pipe; Wait and Kill act on the
 * process handle, and the destructor ends a child still running.
 */
#include "platform/win/WinChildProcess.h"

#include "platform/win/WinSupport.h"

#include <thread>

#include "platform/Error.h"

namespace ov8::platform {
namespace {

using win_support::ThrowSystemError;
using win_support::Widen;

constexpr DWORD kGraceMs = 10000;

// Resets to null, so a second call, such as CloseInput followed by the destructor, does nothing.
void CloseIfOpen(void*& aHandle) {
  if (aHandle != nullptr && aHandle != INVALID_HANDLE_VALUE) ::CloseHandle(aHandle);
  aHandle = nullptr;
}

// A pipe whose child end alone is inheritable.
void MakePipe(HANDLE& aRead, HANDLE& aWrite, bool aChildReads) {
  // Both ends start inheritable and the parent's end is then cleared: with aChildReads the child
  // keeps the read end, else the write end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&aRead, &aWrite, &inherit, 0)) {
    ThrowSystemError("CreatePipe", "", ::GetLastError());
  }
  ::SetHandleInformation(aChildReads ? aWrite : aRead, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::string QuoteWindowsArgument(const std::string& aArgument) {
  if (!aArgument.empty() && aArgument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return aArgument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : aArgument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote; the quote itself is escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

WinChildProcess::WinChildProcess(const std::vector<std::string>& aArguments, bool aMergeError) {
  if (aArguments.empty()) throw EOV8Error("no program to start");
  HANDLE childInput = nullptr, input = nullptr, output = nullptr, childOutput = nullptr;
  MakePipe(childInput, input, true);
  MakePipe(output, childOutput, false);
  HANDLE childError = childOutput;
  bool ownError = false;
  if (!aMergeError) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), error, ::GetCurrentProcess(), &childError, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      ownError = true;
    } else {
      childError = childOutput;
    }
  }
  HANDLE inherited[3] = {childInput, childOutput, childError};
  // When errors share the output pipe, that handle is listed once.
  const DWORD inheritedCount = childError == childOutput ? 2 : 3;

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  // PROC_THREAD_ATTRIBUTE_HANDLE_LIST narrows inheritance to these handles even though
  // CreateProcessW is told to inherit.
  bool ok = ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                        inheritedCount * sizeof(HANDLE), nullptr, nullptr);
  DWORD failure = ok ? 0 : ::GetLastError();
  PROCESS_INFORMATION started{};
  if (ok) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = childOutput;
    startup.StartupInfo.hStdError = childError;
    startup.lpAttributeList = list;
    std::string line;
    for (const std::string& argument : aArguments) {
      if (!line.empty()) line += ' ';
      line += QuoteWindowsArgument(argument);
    }
    std::wstring wideLine = Widen(line);
    ok = ::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup.StartupInfo, &started);
    if (!ok) failure = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
  }
  ::CloseHandle(childInput);
  ::CloseHandle(childOutput);
  // The parent keeps no copy of what it handed the child; with childOutput closed, the output pipe
  // ends as soon as the child's own end closes.
  if (ownError) ::CloseHandle(childError);
  if (!ok) {
    ::CloseHandle(input);
    ::CloseHandle(output);
    ThrowSystemError("start", aArguments[0], failure);
  }
  ::CloseHandle(started.hThread);
  zProcess = started.hProcess;
  zPid = started.dwProcessId;
  zInput = input;
  zOutput = output;
}

// Input is closed first so a child reading it sees its end, and output before the wait so a child
// still writing fails instead of blocking on a full pipe; after kGraceMs it is terminated and
// waited for again.
WinChildProcess::~WinChildProcess() {
  CloseInput();
  CloseIfOpen(zOutput);
  if (zProcess != nullptr) {
    if (::WaitForSingleObject(zProcess, kGraceMs) != WAIT_OBJECT_0) {
      ::TerminateProcess(zProcess, 1);
      ::WaitForSingleObject(zProcess, kGraceMs);
    }
    CloseIfOpen(zProcess);
  }
}

void WinChildProcess::CloseInput() { CloseIfOpen(zInput); }

// Anonymous pipes have no read timeout, so it peeks every 5 ms and reads only bytes already there,
// which ReadFile returns without blocking. The peek fails once the child's end is closed and the
// pipe drained. Data already present is returned even past the deadline.
bool WinChildProcess::ReadSome(std::string& aOut, std::chrono::steady_clock::time_point aDeadline) {
  if (zOutput == nullptr) return false;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(zOutput, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (!::ReadFile(zOutput, chunk.data(), available, &got, nullptr) || got == 0) return false;
      aOut.append(chunk.data(), got);
      return true;
    }
    if (std::chrono::steady_clock::now() >= aDeadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::uint32_t> WinChildProcess::Wait(std::chrono::milliseconds aTimeout) {
  if (zProcess == nullptr) return std::nullopt;
  if (::WaitForSingleObject(zProcess, static_cast<DWORD>(aTimeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(zProcess, &code);
  return code;
}

// Neither waits nor closes the handle, so Wait still works afterwards.
void WinChildProcess::Kill() {
  if (zProcess != nullptr) ::TerminateProcess(zProcess, 1);
}

}  // namespace ov8::platform
