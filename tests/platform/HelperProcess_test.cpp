/*
 * Tests HelperProcess and RunProgram, which start a child process: reading lines and the remaining
 * output, closing its input, waiting with or without a time limit, killing it, and turning a wait
 * status into an exit code.
 */
#include "platform/testing/HelperProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/Error.h"

namespace ov8::platform {
namespace {

TEST(HelperProcessTest, ReadsLinesToTheEndAndGivesTheExitCode) {
  // The script writes "one" with CRLF, an empty line, "two", then "rest" with no line end, and
  // exits with 3.
  HelperProcess child("sh", {"-c", "printf 'one\\r\\n\\ntwo\\nrest'; exit 3"});
  // The CR is stripped from the line.
  EXPECT_EQ("one", child.ReadLine());
  EXPECT_EQ("", child.TryReadLine());
  EXPECT_EQ("two", child.TryReadLine());
  // A last piece without a line end is no line; ReadAll still has it.
  EXPECT_EQ(std::nullopt, child.TryReadLine());
  EXPECT_EQ("rest", child.ReadAll());
  // With the output exhausted, ReadLine raises instead of returning nothing.
  EXPECT_THROW(child.ReadLine(), EOV8Error);
  EXPECT_EQ(3, HelperProcess::ExitCodeOf(child.Wait()));
  // A second wait gives the same status.
  EXPECT_EQ(3, HelperProcess::ExitCodeOf(child.Wait()));
}

TEST(HelperProcessTest, ClosingTheInputEndsAReader) {
  HelperProcess child("sh", {"-c", "cat >/dev/null; echo done"});
  // A wait with a time limit gives -1 while the child is still running.
  EXPECT_EQ(-1, child.Wait(std::chrono::milliseconds(20)));
  child.CloseInput();
  EXPECT_EQ("done", child.ReadLine(std::chrono::seconds(30)));
  EXPECT_EQ(0, child.Wait(std::chrono::seconds(30)));
}

TEST(HelperProcessTest, KillEndsItBySignal) {
  HelperProcess child("sleep", {"600"});
  child.Kill();
  const int status = child.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  // A child ended by a signal has no exit code, so ExitCodeOf gives -1.
  EXPECT_EQ(-1, HelperProcess::ExitCodeOf(status));
}

TEST(HelperProcessTest, RunProgramTakesTheOutputAndTheExitCode) {
  const CommandResult result = RunProgram("sh", {"-c", "echo out; echo err >&2; exit 4"});
  // Output holds only standard output; the text written to standard error is not in it.
  EXPECT_EQ("out\n", result.Output);
  EXPECT_EQ(4, result.ExitCode);
  // A program that does not exist raises at construction.
  EXPECT_THROW(HelperProcess("/no/such/program", {}), EOV8Error);
}

}  // namespace
}  // namespace ov8::platform
