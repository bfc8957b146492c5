// A subject list file, as damaged or edited as it may be: what it loads is saved and read
// back the same, and saving that again gives the same file.
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/SubjectListDump.h"

using namespace ov8;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  fuzz::SubjectListFiles files("/data/in.ovd",
                               std::string(reinterpret_cast<const char*>(aData), aSize));
  platform::FakeFileSystem& fs = files.Fs;
  TAppLog& log = files.Log;
  TSubjectList list("SCIS", fs, log);
  list.LoadFromFile("/data/in.ovd");
  list.SaveToFile("/data/one.ovd");
  TSubjectList back("SCIS", fs, log);
  back.LoadFromFile("/data/one.ovd");
  Require(fuzz::DumpSubjects(list) == fuzz::DumpSubjects(back), "the saved list reads back");
  back.SaveToFile("/data/two.ovd");
  const std::string one = fs.Content("/data/one.ovd").value_or("");
  const std::string two = fs.Content("/data/two.ovd").value_or("");
  Require(one == two, "saving what was read gives the same file", one + "\n----\n" + two);
  return 0;
}
