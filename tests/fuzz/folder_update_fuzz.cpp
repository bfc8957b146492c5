// A folder listing from the server, read into a listing and then used by the folder update
// with synchronisation on: nothing is written, renamed or removed outside the local folder,
// and nothing at all unless the answer is a listing.
#include <cstdint>
#include <future>
#include <string>

#include "Utility/ocFolderInfo.h"
#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovFolderUpdate.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

constexpr const char* kLocal = "/data/local";

// Whether a changing call stays inside the local folder: its path (each path of a rename)
// is a plain name directly in kLocal, or a temporary name there.
bool StaysInside(const std::string& aCall) {
  const std::size_t blank = aCall.find(' ');
  const std::string verb = aCall.substr(0, blank);
  if (verb != "ReplaceFile" && verb != "RemoveFile" && verb != "Rename" &&
      verb != "SetModifiedTime" && verb != "CreateDirectories") {
    return true;
  }
  std::string rest = aCall.substr(blank + 1);
  if (rest == kLocal) return verb == "CreateDirectories";
  const std::string prefix = std::string(kLocal) + "/";
  // A rename names two paths; both are folder + "/" + name without "/".
  for (std::size_t at = 0; at < rest.size();) {
    if (rest.compare(at, prefix.size(), prefix) != 0) return false;
    std::size_t end = rest.find(' ' + prefix, at + prefix.size());
    if (end == std::string::npos) end = rest.size();
    const std::string name = rest.substr(at + prefix.size(), end - at - prefix.size());
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return false;
    }
    at = end == rest.size() ? end : end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string listing(reinterpret_cast<const char*>(aData), aSize);

  // The listing reader alone never raises, whatever the document.
  try {
    auto document = XMLParseDocument(listing);
    TFolderInfo read(platform::Env::Default().GetFileSystem(), platform::Env::Default().GetClock());
    read.ReadFromXMLnode(document->Root());
    for (int i = 0; i < read.FileCount(); ++i) Require(read.Files(i) != nullptr, "entries exist");
  } catch (const EOV8Error&) {
  }

  platform::FakeFileSystem fs;
  fs.AddDirectory("/data");
  fs.AddDirectory(kLocal);
  fs.AddFile(std::string(kLocal) + "/keep.txt", "local");
  fs.AddFile("/data/outside.txt", "outside");
  platform::FakeHttp http;
  http.SetHostHandler("127.0.0.1:16001", [&listing](const std::string& aUrl) {
    platform::HttpResponse answer;
    answer.Ok = true;
    answer.Status = 200;
    answer.Body = aUrl.find("/filelist") != std::string::npos ? listing : "downloaded bytes";
    return answer;
  });
  // The pauses before downloads pass on the fake clock at once.
  platform::FakeClock clock;
  platform::TestEnv env;
  env.Use(&fs).Use(&http).Use(&clock);

  std::promise<TFolderUpdateOutcome> done;
  TFolderUpdateSettings settings;
  settings.Env = &env;
  settings.OnDone = [&done](const TFolderUpdateOutcome& aOutcome) { done.set_value(aOutcome); };
  fs.ClearCalls();
  TFolderUpdateThread::Create("127.0.0.1", 16001, 'M', kLocal, "*.*", true, false,
                              std::move(settings));
  const TFolderUpdateOutcome outcome = done.get_future().get();
  TFolderUpdateThread::WaitForAll();

  for (const std::string& call : fs.Calls()) {
    Require(StaysInside(call), "the update stays inside its folder", call);
    if (!outcome.Listed)
      Require(call.rfind("ReplaceFile", 0) != 0 && call.rfind("RemoveFile", 0) != 0,
              "no listing, no change", call);
  }
  Require(fs.Content("/data/outside.txt").value_or("") == "outside", "outside stays as it was");
  return 0;
}
