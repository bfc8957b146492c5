#include "serverlink/ovFolderUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "Utility/ocDateTime.h"
#include "Utility/ocFolderInfo.h"
#include "Utility/ocLog.h"
#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

using std::chrono::milliseconds;

// Goes through the default Env, so it reaches whatever file system TestEnv has installed; this is
// how Content reads the fake one in UpgradeFileTest.
platform::FileSystem& Fs() { return platform::Env::Default().GetFileSystem(); }

// Sorted so that comparisons do not depend on the order in which the file system lists entries.
std::vector<std::string> Names(const std::string& aFolder) {
  std::vector<std::string> names;
  for (const auto& entry : Fs().ListDirectory(aFolder)) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Content(const std::string& aPath) { return Fs().ReadFile(aPath).value_or("<none>"); }

// A stand-in serving zDir/server, and a local folder zDir/local to keep in step with it.
class FolderUpdateTest : public ::testing::Test {
 protected:
  FolderUpdateTest() {
    // The pauses before downloads pass on the fake clock at once, and are counted there.
    zTestEnv.Use(&zClock);
    Fs().CreateDirectories(Server());
    Fs().CreateDirectories(Local());
    zStandin = std::make_unique<platform::HelperProcess>(
        OV8_LIBRARY_STANDIN,
        std::vector<std::string>{"--address", "127.0.0.1", "--port", "0", "--files", Server()});
    zPort = static_cast<std::uint16_t>(zStandin->ReadListeningPort());
  }
  ~FolderUpdateTest() override { TFolderUpdateThread::WaitForAll(); }

  std::string Server() const { return zDir / "server"; }
  std::string Local() const { return zDir / "local"; }
  // Builds a fresh client with default options for each call and returns only the body of the
  // answer.
  std::string Control(const std::string& aPath) {
    auto client = platform::Env::Default().GetHttp().NewClient({});
    return client->Get("http://127.0.0.1:" + std::to_string(zPort) + "/control/" + aPath).Body;
  }
  // The requests the stand-in received, without the control paths.
  std::string Requests() { return Control("requests"); }

  // Runs one update to its end.
  TFolderUpdateOutcome Run(bool aSync, bool aAlways, const std::string& aSpec = "*.*") {
    // OnDone runs on the update's thread and hands the outcome back to this one through the
    // promise.
    std::promise<TFolderUpdateOutcome> done;
    TFolderUpdateSettings settings;
    settings.Env = &platform::Env::Default();
    settings.Http.ConnectTimeout = milliseconds(2000);
    settings.Http.ReadTimeout = milliseconds(1500);
    settings.OnDone = [&done](const TFolderUpdateOutcome& aOutcome) { done.set_value(aOutcome); };
    TFolderUpdateThread::Create("127.0.0.1", zPort, 'M', Local(), aSpec, aSync, aAlways,
                                std::move(settings));
    auto result = done.get_future();
    // The wait is bounded so that an update that hangs fails the test instead of blocking it.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the folder update did not end";
      return {};
    }
    // OnDone can fire before the thread has finished, so Run also waits for every thread; the next
    // Run or the destructor then finds none left.
    TFolderUpdateThread::WaitForAll();
    return result.get();
  }

  // The pauses before downloads so far, in milliseconds.
  std::vector<std::int64_t> Pauses() const {
    std::vector<std::int64_t> result;
    // The fake clock records each sleep instead of waiting, so this reads back the pauses the
    // update asked for.
    for (const milliseconds pause : zClock.Sleeps()) result.push_back(pause.count());
    return result;
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  platform::TempDir zDir;
  std::unique_ptr<platform::HelperProcess> zStandin;
  std::uint16_t zPort = 0;
};

// The sizes decide: "grown" (5 bytes) differs from "grown a lot" (11) and is fetched, while "SAME"
// matches "same" (4) and is kept. Without synchronisation mine.txt survives. Two downloads give
// two pauses of 1000 ms each.
TEST_F(FolderUpdateTest, NewAndResizedFilesAreDownloadedSameSizedOnesAreNot) {
  Fs().ReplaceFile(Server() + "/new.txt", "brand new");
  Fs().ReplaceFile(Server() + "/grown.txt", "grown a lot");
  Fs().ReplaceFile(Server() + "/same.txt", "same");
  Fs().ReplaceFile(Local() + "/grown.txt", "grown");
  Fs().ReplaceFile(Local() + "/same.txt", "SAME");
  Fs().ReplaceFile(Local() + "/mine.txt", "only here");
  const TFolderUpdateOutcome outcome = Run(false, false);
  EXPECT_TRUE(outcome.Listed);
  EXPECT_EQ("brand new", Content(Local() + "/new.txt"));
  EXPECT_EQ("grown a lot", Content(Local() + "/grown.txt"));
  EXPECT_EQ("SAME", Content(Local() + "/same.txt"));
  EXPECT_EQ("only here", Content(Local() + "/mine.txt"));  // no synchronisation
  EXPECT_TRUE(outcome.Deleted.empty());
  EXPECT_EQ(2u, outcome.Downloaded.size());
  EXPECT_EQ((std::vector<std::int64_t>{1000, 1000}), Pauses());
  // The pattern goes out percent-encoded, and fileget separates its parameters with '|' rather
  // than '&'.
  EXPECT_NE(std::string::npos, Requests().find("/filelist?sft=M&spec=%2A.%2A\n"));
  EXPECT_NE(std::string::npos, Requests().find("/fileget?sft=M|file=new.txt\n"));
}

TEST_F(FolderUpdateTest, ForceDownloadsEveryListedFile) {
  Fs().ReplaceFile(Server() + "/same.txt", "same");
  Fs().ReplaceFile(Local() + "/same.txt", "SAME");
  // With the force flag set, the equal sizes no longer protect the local copy.
  EXPECT_EQ(std::vector<std::string>{"same.txt"}, Run(false, true).Downloaded);
  EXPECT_EQ("same", Content(Local() + "/same.txt"));
}

TEST_F(FolderUpdateTest, SynchronisationDeletesOnlyUnlistedFilesOfThePattern) {
  Fs().ReplaceFile(Server() + "/keep.dat", "kept");
  Fs().ReplaceFile(Local() + "/keep.dat", "kept");
  Fs().ReplaceFile(Local() + "/gone.dat", "the server dropped it");
  Fs().ReplaceFile(Local() + "/notes.txt", "not ours: another pattern");
  Fs().CreateDirectories(Local() + "/sub");
  // Only the pattern "*.dat" is synchronised: gone.dat is unlisted and removed, while notes.txt
  // falls outside the pattern and the sub folder is not a file, so both stay.
  const TFolderUpdateOutcome outcome = Run(true, false, "*.dat");
  EXPECT_EQ(std::vector<std::string>{"gone.dat"}, outcome.Deleted);
  EXPECT_EQ((std::vector<std::string>{"keep.dat", "notes.txt", "sub"}), Names(Local()));
}

TEST_F(FolderUpdateTest, AnEmptyServerFolderEmptiesTheLocalOneWhenSynchronising) {
  Fs().ReplaceFile(Local() + "/old.txt", "old");
  // An empty listing still counts as listed, so synchronisation removes every matching local file.
  const TFolderUpdateOutcome outcome = Run(true, false);
  EXPECT_TRUE(outcome.Listed);
  EXPECT_EQ(std::vector<std::string>{"old.txt"}, outcome.Deleted);
  EXPECT_TRUE(Names(Local()).empty());
}

TEST_F(FolderUpdateTest, AListingThatCannotBeFetchedChangesNothing) {
  Fs().ReplaceFile(Server() + "/new.txt", "brand new");
  Fs().ReplaceFile(Local() + "/mine.txt", "only here");
  // "denied": a well-formed answer that is no listing (an error document) must not read as
  // an empty folder, which synchronisation would empty here too.
  for (const char* mode : {"error", "empty", "garbage", "denied", "silent"}) {
    // Resetting before each mode keeps the requests of earlier modes out of this mode's checks.
    Control("reset");
    Control(std::string("mode?filelist=") + mode);
    // Synchronising and forcing together is the most destructive setting, yet a failed listing
    // must still touch nothing and fetch nothing.
    const TFolderUpdateOutcome outcome = Run(true, true);
    EXPECT_FALSE(outcome.Listed) << mode;
    EXPECT_EQ(std::vector<std::string>{"mine.txt"}, Names(Local())) << mode;
    EXPECT_EQ("only here", Content(Local() + "/mine.txt")) << mode;
    EXPECT_EQ(std::string::npos, Requests().find("/fileget")) << mode;
  }
}

TEST_F(FolderUpdateTest, NoServerChangesNothing) {
  Fs().ReplaceFile(Local() + "/mine.txt", "only here");
  zStandin.reset();
  EXPECT_FALSE(Run(true, true).Listed);
  EXPECT_EQ("only here", Content(Local() + "/mine.txt"));
}

TEST_F(FolderUpdateTest, NamesThatWouldLeaveTheFolderAreRefused) {
  Fs().ReplaceFile(Server() + "/fine.txt", "fine");
  const std::vector<std::string> hostile{"../escaped.txt", zDir / "absolute.txt", "..",
                                         "sub\\back.txt", "deeper/x.txt"};
  for (const std::string& name : hostile) {
    Control("extra?name=" + platform::PercentEncode(name) + "&body=evil");
  }
  const TFolderUpdateOutcome outcome = Run(true, true);
  std::vector<std::string> refused = outcome.Refused;
  std::vector<std::string> expected = hostile;
  std::sort(refused.begin(), refused.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, refused);
  EXPECT_EQ(std::vector<std::string>{"fine.txt"}, outcome.Downloaded);
  // Nothing was written beside or above the two folders, so no hostile name escaped.
  EXPECT_EQ((std::vector<std::string>{"local", "server"}), Names(zDir.Path()));
  EXPECT_EQ(std::vector<std::string>{"fine.txt"}, Names(Local()));
  const std::string requests = Requests();
  // Requests holds one line per request; subtracting the single filelist line leaves the count of
  // fileget requests, which must be one, for fine.txt.
  EXPECT_EQ(1, std::count(requests.begin(), requests.end(), '\n') - 1) << requests;  // one fileget
}

TEST_F(FolderUpdateTest, ADownloadThatFailsHalfWayLeavesTheOldFile) {
  Fs().ReplaceFile(Server() + "/big.bin", std::string(64 * 1024, 'n'));
  Fs().ReplaceFile(Local() + "/big.bin", "the old copy");
  for (const char* mode : {"truncate", "error", "silent"}) {
    Control(std::string("mode?fileget=") + mode);
    const TFolderUpdateOutcome outcome = Run(true, false);
    EXPECT_EQ(std::vector<std::string>{"big.bin"}, outcome.Failed) << mode;
    EXPECT_EQ("the old copy", Content(Local() + "/big.bin")) << mode;
    // Only big.bin remains, so a failed download leaves no partial or temporary file behind.
    EXPECT_EQ(std::vector<std::string>{"big.bin"}, Names(Local())) << mode;  // nothing aside
  }
}

TEST_F(FolderUpdateTest, UpgradeFolderUsesTheRecordsServerWithSynchronisation) {
  Fs().ReplaceFile(Server() + "/new.txt", "brand new");
  Fs().ReplaceFile(Local() + "/mine.txt", "only here");
  TSvrInfo record{platform::Env::Default()};
  record.SetSVRip("127.0.0.1");
  record.SetXMLport(zPort);
  TOVcomms comms(record, zDir / "OV8comms.ini", platform::Env::Default());
  // UpgradeFolder returns before its thread ends, hence the wait; mine.txt vanishing shows that
  // this path synchronises.
  comms.UpgradeFolder('M', Local(), "*.*", false);
  // Waits for the update thread that UpgradeFolder started before the folder is inspected.
  TFolderUpdateThread::WaitForAll();
  EXPECT_EQ(std::vector<std::string>{"new.txt"}, Names(Local()));
}

TEST_F(FolderUpdateTest, FileListReadsFoldersAndFilesOfTheAnswer) {
  Fs().ReplaceFile(Server() + "/a.txt", "alpha");
  Fs().CreateDirectories(Server() + "/sub");
  TSvrInfo record{platform::Env::Default()};
  record.SetSVRip("127.0.0.1");
  record.SetXMLport(zPort);
  TOVcomms comms(record, zDir / "OV8comms.ini", platform::Env::Default());
  TFolderInfo listing(Fs(), platform::Env::Default().GetClock());
  // A stale entry placed first shows that FileList replaces the listing instead of adding to it.
  listing.AddFile(true, "stale", "", 1, 0);
  EXPECT_FALSE(comms.FileList('M', listing));  // false whatever the answer
  ASSERT_EQ(1, listing.FileCount());
  EXPECT_EQ("a.txt", listing.Files(0)->Name());
  // Size comes from the served file: "alpha" is 5 bytes.
  EXPECT_EQ(5, listing.Files(0)->Size());
  EXPECT_TRUE(listing.Files(0)->Exists());
  EXPECT_GT(listing.Files(0)->DT(), 40000);
  ASSERT_EQ(1, listing.FolderCount());
  EXPECT_EQ("sub", listing.Folders(0));
  // FileList asks without a spec parameter.
  EXPECT_NE(std::string::npos, Requests().find("/filelist?sft=M\n"));
}

// A folder on the fake file system, named as a TempDir is.
struct FakeFolder {
  std::string Path() const { return "/var/opt/ov8"; }
  std::string operator/(const std::string& aName) const { return Path() + "/" + aName; }
};

// UpgradeFile against a fake server that answers fileinfo and fileget, on the fake file system.
class UpgradeFileTest : public ::testing::Test {
 protected:
  // The folder is added to the fake file system before the fakes are installed. The port set on
  // the record matches the host key of the handler. The log is opened on the fake folder, and its
  // alert event copies each line into zLog for Logged.
  UpgradeFileTest() {
    zFiles.AddDirectory(zDir.Path());
    zTestEnv.Use(&zHttp).Use(&zFiles);
    zRecord.SetSVRip("127.0.0.1");
    zRecord.SetXMLport(16001);
    AppLog().SetFileName(zDir / "upgrade.log");
    AppLog().Open();
    AppLog().SetAlertEvent([this](int32_t, const std::string& aLine) { zLog.push_back(aLine); });
    zHttp.SetHostHandler("127.0.0.1:16001", [this](const std::string& aUrl) {
      platform::HttpResponse r;
      r.Ok = true;
      r.Status = 200;
      // Any URL containing "/fileinfo?" gets zInfo and every other URL gets zFile. The members are
      // read at call time, so a test may change them before calling UpgradeFile.
      r.Body = aUrl.find("/fileinfo?") != std::string::npos ? zInfo : zFile;
      return r;
    });
  }
  ~UpgradeFileTest() override {
    // The alert event captures this, so it is cleared before the fixture goes away.
    AppLog().SetAlertEvent(nullptr);
    AppLog().Close();
  }
  bool Logged(const std::string& aLine) const {
    return std::find(zLog.begin(), zLog.end(), aLine) != zLog.end();
  }

  platform::TestEnv zTestEnv;
  FakeFolder zDir;
  platform::FakeFileSystem zFiles;
  platform::FakeHttp zHttp;
  TSvrInfo zRecord{platform::Env::Default()};
  TOVcomms zComms{zRecord, zDir / "OV8comms.ini", platform::Env::Default()};
  // The server reports that the file exists, with an empty version and a dt value that
  // DownloadsAndStampsTheServersTime turns into a file time.
  std::string zInfo = "<root><exists>true</exists><ver></ver><dt>45000.5</dt></root>";
  std::string zFile = "twelve bytes";
  std::vector<std::string> zLog;
};

TEST_F(UpgradeFileTest, DownloadsAndStampsTheServersTime) {
  // The doubled slash must not reach the log or the request, both of which use a single one.
  const std::string doubled = zDir.Path() + "//prog.bin";
  EXPECT_TRUE(zComms.UpgradeFile('P', doubled));
  EXPECT_TRUE(Logged("Upgrading File \"P\" " + zDir.Path() + "/prog.bin"));
  EXPECT_EQ("twelve bytes", Content(zDir / "prog.bin"));
  const auto requests = zHttp.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("http://127.0.0.1:16001/fileinfo?sft=P&fn=prog.bin", requests[0]);
  EXPECT_EQ("http://127.0.0.1:16001/fileget?sft=P|file=prog.bin", requests[1]);
  // The test treats dt as local time: DateTimeToUnixMs gives local milliseconds, and adding the
  // time zone bias at that instant, in minutes times 60000, gives the UTC stamp expected on the
  // file.
  const std::int64_t localMs = DateTimeToUnixMs(45000.5);
  const std::int64_t utcMs =
      localMs + std::int64_t{platform::Env::Default().GetClock().TimeZoneBiasMinutesAt(
                    std::chrono::system_clock::time_point(milliseconds(localMs)))} *
                    60000;
  EXPECT_EQ(utcMs, Fs().Stat(zDir / "prog.bin")->ModifiedUnixMs);
}

TEST_F(UpgradeFileTest, ATinyDownloadDoesNotCountAndKeepsTheOldCopy) {
  // "short" is 5 bytes against the 12 of the normal answer, and a download this small does not
  // count as an upgrade.
  zFile = "short";
  Fs().ReplaceFile(zDir / "kept.bin", "the old copy");
  EXPECT_FALSE(zComms.UpgradeFile('P', zDir / "kept.bin"));
  EXPECT_EQ("the old copy", Content(zDir / "kept.bin"));
  // When no old copy exists, the tiny download must not create the file either.
  EXPECT_FALSE(zComms.UpgradeFile('P', zDir / "new.bin"));
  EXPECT_FALSE(Fs().Exists(zDir / "new.bin"));
  EXPECT_TRUE(Logged("File did NOT download"));
}

TEST_F(UpgradeFileTest, AnEmptyAnswerIsLoggedAndTransportErrorsAreRaised) {
  zFile = "";
  // An empty answer is not an error, only a logged failure; an unreachable server, by contrast,
  // throws.
  EXPECT_FALSE(zComms.UpgradeFile('P', zDir / "x.bin"));
  EXPECT_TRUE(Logged("Could NOT upgrade : " + zDir / "x.bin"));
  zRecord.SetSVRip("127.0.0.9");  // nobody answers there
  EXPECT_THROW(zComms.UpgradeFile('P', zDir / "x.bin"), EOV8Error);
}

TEST_F(UpgradeFileTest, AnEmptyFileWithTheServersVersionIsCurrent) {
  Fs().ReplaceFile(zDir / "empty.bin", "");
  // An empty local file counts as current against the empty version in zInfo, so only fileinfo is
  // asked and nothing is fetched.
  EXPECT_TRUE(zComms.UpgradeFile('P', zDir / "empty.bin"));
  EXPECT_EQ(1u, zHttp.Requests().size());  // only asked, not fetched
}

}  // namespace
}  // namespace ov8
