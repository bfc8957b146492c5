/*
 * Tests a command-line parser that splits arguments into switches, their values and plain
 * parameters, with the switch character, value separator and case rule settable after
 * construction. Most tests build the parser through EngineParser, whose settings differ from the
 * defaults checked first. Changing the switch character makes the parser read the same arguments
 * again. SplitCommandLine, which turns one line into arguments, is tested on its own at the end.
 */
#include "Utility/ocCMDline.h"

#include <gtest/gtest.h>

namespace ov8 {
namespace {

// A parser with the engine's settings over the arguments after the program path.
TocCMDline EngineParser(std::vector<std::string> aArguments) {
  // The parser takes the first element as the program path returned by CMD(), so it is prepended
  // here and the cases list only the arguments after it.
  aArguments.insert(aArguments.begin(), "/opt/bin/OV8_Zantelo");
  TocCMDline cmd(aArguments);
  cmd.SetSwitchChar('/');
  cmd.SetSwitchValueChar(':');
  cmd.SetIgnoreSwitchCase(true);
  return cmd;
}

std::string Shown(const std::vector<std::string>& aArguments) {
  std::string text;
  // Brackets mark each argument's ends, so empty or blank arguments stay visible in failure
  // messages.
  for (const auto& one : aArguments) text += "[" + one + "]";
  return text;
}

TEST(TocCMDlineTest, DefaultsAndArgumentZero) {
  // Under the default settings '-' starts a switch and '=' separates its value, so "/y" is a plain
  // parameter here.
  TocCMDline cmd({"/opt/bin/OV8_Zantelo", "-x=1", "/y"});
  EXPECT_EQ("/opt/bin/OV8_Zantelo", cmd.CMD());
  EXPECT_EQ('-', cmd.SwitchChar());
  EXPECT_EQ('=', cmd.SwitchValueChar());
  EXPECT_TRUE(cmd.IgnoreSwitchCase());
  // Lookup ignores case by default, so "X" finds "-x".
  EXPECT_EQ("1", cmd.SwitchValue("X", "d"));
  EXPECT_EQ("/y", cmd.Parameter(0));
}

TEST(TocCMDlineTest, SwitchesValuesAndParameters) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> switches, values;
    std::vector<std::string> parameters;
  } cases[] = {
      {{"/STATUS", "/o:C:\\x.txt", "report"}, {"STATUS", "o"}, {"", "C:\\x.txt"}, {"report"}},
      {{"/F:a:b"}, {"F"}, {"a:b"}, {}},
      {{"/:"}, {""}, {""}, {}},
      {{"/"}, {""}, {""}, {}},
      {{"x", "/Q", "y"}, {"Q"}, {""}, {"x", "y"}},
      // Quotes the shell left in an argument are dropped wherever they stand.
      {{"/I:\"/etc/opt/my dir/a.ini\""}, {"I"}, {"/etc/opt/my dir/a.ini"}, {}},
      {{"\"/I:/etc/opt/my dir/a.ini\""}, {"I"}, {"/etc/opt/my dir/a.ini"}, {}},
      {{"\"\"", "/A"}, {"A"}, {""}, {}},
  };
  // Each case lists the expected results in argument order. A lone "/" or "/:" still counts as one
  // switch with an empty name and value. An argument that is only a pair of quotes vanishes rather
  // than giving an empty parameter.
  for (const auto& one : cases) {
    TocCMDline cmd = EngineParser(one.arguments);
    // Switches() and Values() run in parallel: a switch without a separator gets "" at its
    // position, as "/STATUS" does. The value is cut at the first ':' only, so "C:\x.txt" and "a:b"
    // keep their own colons.
    EXPECT_EQ(one.switches, cmd.Switches()) << Shown(one.arguments);
    EXPECT_EQ(one.values, cmd.Values()) << Shown(one.arguments);
    std::vector<std::string> parameters;
    for (int i = 0; i < cmd.ParameterCount(); ++i) parameters.push_back(cmd.Parameter(i));
    EXPECT_EQ(one.parameters, parameters) << Shown(one.arguments);
    EXPECT_EQ(static_cast<int>(one.switches.size()), cmd.SwitchCount());
  }
}

TEST(TocCMDlineTest, LookupsIgnoreCaseAndFirstSwitchWins) {
  TocCMDline cmd = EngineParser({"/STATUS", "/o:C:\\x.txt", "/U:x", "/U:y", "/Q"});
  EXPECT_TRUE(cmd.HasSwitch("O"));
  EXPECT_TRUE(cmd.HasSwitch("status"));
  EXPECT_EQ("C:\\x.txt", cmd.SwitchValue("O", ""));
  // With two "/U" switches, the first one's value is returned.
  EXPECT_EQ("x", cmd.SwitchValue("U", ""));
  // A switch present without a value gives "", not the default; only an absent switch such as "P"
  // gives the default.
  EXPECT_EQ("", cmd.SwitchValue("Q", "d"));
  EXPECT_EQ("d", cmd.SwitchValue("P", "d"));
  EXPECT_FALSE(cmd.HasSwitch(""));
  // An empty name matches only a switch with an empty name, which the lone "/" produces.
  EXPECT_TRUE(EngineParser({"/"}).HasSwitch(""));
}

TEST(TocCMDlineTest, CaseMattersWhenAskedAndOnlyAToZFold) {
  TocCMDline cmd = EngineParser({"/stop", "/\xC3\xA9t\xC3\xA9"});
  EXPECT_TRUE(cmd.HasSwitch("STOP"));
  cmd.SetIgnoreSwitchCase(false);
  // With case folding off, names must match exactly.
  EXPECT_FALSE(cmd.HasSwitch("STOP"));
  EXPECT_TRUE(cmd.HasSwitch("stop"));
  cmd.SetIgnoreSwitchCase(true);
  // Only the ASCII letter differs in case from the stored name, and the multi-byte sequences are
  // equal bytes, so folding A to Z is enough to match.
  EXPECT_TRUE(cmd.HasSwitch("\xC3\xA9T\xC3\xA9"));
  // Here the multi-byte sequences themselves differ in their bytes, and those bytes are never
  // folded, so there is no match.
  EXPECT_FALSE(cmd.HasSwitch("\xC3\x89T\xC3\x89"));
}

TEST(TocCMDlineTest, ChangingTheSwitchCharacterParsesAgain) {
  TocCMDline cmd({"prog", "-x", "/y"});
  EXPECT_TRUE(cmd.HasSwitch("x"));
  EXPECT_EQ("/y", cmd.Parameter(0));
  // Setting the switch character parses the stored arguments again: "-x" becomes a parameter and
  // "/y" becomes a switch.
  cmd.SetSwitchChar('/');
  EXPECT_FALSE(cmd.HasSwitch("x"));
  EXPECT_TRUE(cmd.HasSwitch("y"));
  EXPECT_EQ("-x", cmd.Parameter(0));
}

TEST(TocCMDlineTest, ParameterOutOfRangeIsEmpty) {
  TocCMDline cmd = EngineParser({});
  // Out-of-range positions, negative ones included, give an empty string instead of failing.
  EXPECT_EQ("", cmd.Parameter(0));
  EXPECT_EQ("", cmd.Parameter(-1));
  EXPECT_EQ(0, cmd.ParameterCount());
}

TEST(TocCMDlineTest, SwitchCMDlineValueJoinsWithoutQuotes) {
  // The value is joined as it is, blanks and all, with no quotes added. The second call shows the
  // default characters.
  EXPECT_EQ("/F:my file", EngineParser({}).SwitchCMDlineValue("F", "my file"));
  EXPECT_EQ("-F=x", TocCMDline({"p"}).SwitchCMDlineValue("F", "x"));
}

TEST(TocCMDlineTest, SplitCommandLineFollowsTheQuotingRules) {
  struct Case {
    std::string line;
    std::vector<std::string> expected;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"  a \t\r\n  b  ", {"a", "b"}},
      {"\"/I:C:\\Program Files\\a.ini\"", {"/I:C:\\Program Files\\a.ini"}},
      {"/I:\"C:\\Program Files\\a.ini\"", {"/I:C:\\Program Files\\a.ini"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" x", {"x"}},
      {"\"open to the end", {"open to the end"}},
      {"a\x01"
       "b",
       {"a", "b"}},
      {"", {}},
  };
  // As the cases show, blanks, tabs, CR, LF and control characters such as \x01 separate
  // arguments. A quote pair groups text and is dropped wherever it stands, so a"b c"d gives "ab
  // cd". A bare "" yields no argument, and an unclosed quote runs to the line's end. The \x01
  // literal is split in two because a \x escape would also take the following 'b' as a hex digit.
  for (const auto& one : cases) {
    EXPECT_EQ(one.expected, TocCMDline::SplitCommandLine(one.line)) << one.line;
  }
}

}  // namespace
}  // namespace ov8
