/*
 * Checks the system console (reading without a terminal gives nothing at once; a line can be
 * written) and the fake console's queued input, read count, kept lines and switchable write
 * failure.
 */
#include "platform/Console.h"

#include <gtest/gtest.h>

#include "platform/Env.h"
#include "platform/testing/FakeConsole.h"

namespace ov8::platform {
namespace {

TEST(LinuxConsoleTest, ReadLineReturnsAtOnceWithoutATerminal) {
  Console& console = Env::Default().GetConsole();
  // ReadLine on a terminal would wait for typing, so the check runs only when input is redirected.
  if (console.IsInputTerminal()) GTEST_SKIP() << "needs standard input that is not a terminal";
  EXPECT_FALSE(console.ReadLine().has_value());
}

TEST(LinuxConsoleTest, WritesALine) {
  EXPECT_TRUE(Env::Default().GetConsole().WriteLine("console check"));
}

TEST(FakeConsoleTest, KeepsLinesAnswersQueuedInputAndFailsOnRequest) {
  FakeConsole console;
  console.QueueInput("yes");
  EXPECT_EQ("yes", console.ReadLine().value());
  EXPECT_FALSE(console.ReadLine().has_value());
  // The count includes the read that found the queue empty.
  EXPECT_EQ(2, console.ReadCount());
  EXPECT_TRUE(console.WriteLine("a"));
  console.SetFailWrites(true);
  EXPECT_FALSE(console.WriteLine("b"));
  // A failed write is not kept among the lines.
  EXPECT_EQ(std::vector<std::string>{"a"}, console.Lines());
}

}  // namespace
}  // namespace ov8::platform
