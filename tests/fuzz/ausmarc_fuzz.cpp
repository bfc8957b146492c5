// An AusMARC authority file into a subject list: whatever it builds is saved and read back
// as it was, heading by heading, relation by relation, see term by see term.
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/SubjectListDump.h"

using namespace ov8;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  fuzz::SubjectListFiles files("/data/auth.txt",
                               std::string(reinterpret_cast<const char*>(aData), aSize));
  platform::FakeFileSystem& fs = files.Fs;
  TAppLog& log = files.Log;
  TSubjectList list("SCIS", fs, log);
  list.LoadFromAusMARC("/data/auth.txt");
  for (int id = 0; id < list.Count(); ++id) {
    Require(!list.Node(id)->Value().empty(), "no heading is blank");
  }
  list.SaveToFile("/data");
  TSubjectList back("SCIS", fs, log);
  back.LoadFromFile("/data");
  Require(fuzz::DumpSubjects(list) == fuzz::DumpSubjects(back), "the saved list reads back");
  return 0;
}
