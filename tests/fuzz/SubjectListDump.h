#pragma once

#include <string>
#include <vector>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovSubjectList.h"

namespace ov8::fuzz {

// A fake folder /data holding aFile with aContent, and a log that goes nowhere. The process
// clock is the fake one while it lives, so that files written carry one stamp.
struct SubjectListFiles {
  SubjectListFiles(const std::string& aFile, const std::string& aContent) {
    Platform.Use(&Clock);
    Fs.AddDirectory("/data");
    Fs.AddFile(aFile, aContent);
  }

  platform::TestEnv Platform;
  platform::FakeClock Clock;
  platform::FakeFileSystem Fs{&Clock};
  platform::FakeConsole Console;
  TAppLog Log{Fs, Clock, Console, nullptr};
};

// Every heading with its relations, then every see term with the heading it leads to.
inline std::vector<std::string> DumpSubjects(const TSubjectList& aList) {
  std::vector<std::string> lines;
  for (int id = 0; id < aList.Count(); ++id) {
    const TSubjectListNode* node = aList.Node(id);
    lines.push_back(std::to_string(id) + "|" + node->Value() + "|" + node->Also().CommaText() +
                    "|" + node->Wide().CommaText() + "|" + node->Narrow().CommaText());
  }
  auto document = XMLNewDocument("root");
  aList.Search("*", document->Root(), 0);
  for (TXMLNode c = document->Root().first_child(); c; c = c.next_sibling()) {
    if (std::string(c.name()) == "e") lines.push_back(std::string("e|") + c.attribute("s").value());
  }
  return lines;
}

}  // namespace ov8::fuzz
