// Folder and file updates from the library server, and the server's file list.
#include "serverlink/ovFolderUpdate.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Utility/ocFolderInfo.h"
#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "serverlink/ovCommsText.h"

namespace ov8 {
namespace {

std::mutex gRunningLock;
std::condition_variable gRunningChanged;
int gRunning = 0;
// The update threads, joined by WaitForAll, or by the next Create once their work is done: a
// detached thread could still be ending (its thread's own objects going) while the process
// that waited for it ends.
struct TUpdateWorker {
  std::thread Thread;
  std::shared_ptr<bool> Done;  // guarded by gRunningLock
};
// Never destroyed: a thread nobody waited for must not end the process as it exits.
std::vector<TUpdateWorker>& gWorkers = *new std::vector<TUpdateWorker>;  // guarded by gRunningLock

// Under gRunningLock: takes the threads whose work is done (every thread: aAll).
std::vector<std::thread> TakeWorkers(bool aAll) {
  std::vector<std::thread> taken;
  std::erase_if(gWorkers, [&taken, aAll](TUpdateWorker& aWorker) {
    if (!aAll && !*aWorker.Done) return false;
    taken.push_back(std::move(aWorker.Thread));
    return true;
  });
  return taken;
}

void JoinAll(std::vector<std::thread>& aThreads) {
  for (std::thread& thread : aThreads) thread.join();
}

// Marks a reply document until an answer replaces its content: xxXMLreq reports a body that
// does not parse as an answer, and such a body must not read as an empty folder.
constexpr const char* kUnanswered = "unanswered";

// Whether an answer is a folder listing: the folder's path in "P", or entries. Anything else
// (an error document, say) must not read as an empty folder, which would delete every file.
bool IsFolderListing(TXMLNode aRoot) {
  if (aRoot.attribute("P")) return true;
  for (TXMLNode child : aRoot.children()) {
    if (child.type() == pugi::node_element &&
        (SameText(child.name(), "File") || SameText(child.name(), "Folder"))) {
      return true;
    }
  }
  return false;
}

// A local date-time number as milliseconds since 1970 UTC, in aClock's time zone.
std::int64_t LocalDateTimeToUtcMs(platform::Clock& aClock, TDateTime aLocal) {
  const std::int64_t localMs = DateTimeToUnixMs(aLocal);
  const auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(localMs));
  return localMs + std::int64_t{aClock.TimeZoneBiasMinutesAt(moment)} * 60000;
}

}  // namespace

// ---- The folder update thread ----

TFolderUpdateThread::TFolderUpdateThread(const std::string& aIP, std::uint16_t aPort, char aSFT,
                                         const std::string& aLocalFolder, const std::string& aSpec,
                                         bool aSync, bool aAlways, TFolderUpdateSettings aSettings)
    : zIP(aIP),
      zPort(aPort),
      zSFT(aSFT),
      zLF(aLocalFolder),
      zSpec(aSpec),
      zSync(aSync),
      zForce(aAlways),
      zSettings(std::move(aSettings)) {
  if (zSettings.Env == nullptr) throw EAssertionFailed("Error : a folder update needs its Env");
}

TFolderUpdateThread::~TFolderUpdateThread() = default;

void TFolderUpdateThread::Create(const std::string& aIP, std::uint16_t aPort, char aSFT,
                                 const std::string& aLocalFolder, const std::string& aSpec,
                                 bool aSync, bool aAlways, TFolderUpdateSettings aSettings) {
  std::unique_ptr<TFolderUpdateThread> work(new TFolderUpdateThread(
      aIP, aPort, aSFT, aLocalFolder, aSpec, aSync, aAlways, std::move(aSettings)));
  auto done = std::make_shared<bool>(false);
  std::vector<std::thread> ended;
  {
    // The thread joins the list before it can end: WaitForAll never misses it.
    std::lock_guard lock(gRunningLock);
    ++gRunning;
    ended = TakeWorkers(false);
    std::thread thread([work = std::move(work), done]() mutable {
      TFolderUpdateOutcome outcome;
      try {
        // Made on this thread, so that the record's clock belongs to it.
        work->zRecord = std::make_unique<TSvrInfo>(*work->zSettings.Env);
        work->zComms =
            std::make_unique<TOVcomms>(*work->zRecord, std::string(), *work->zSettings.Env);
        work->zComms->SetHttpOptions(work->zSettings.Http);
        work->Execute(outcome);
      } catch (...) {
        // The work ends silently; the outcome says how far it got.
      }
      try {
        if (work->zSettings.OnDone) work->zSettings.OnDone(outcome);
      } catch (...) {
      }
      work.reset();
      std::lock_guard lock(gRunningLock);
      --gRunning;
      *done = true;
      gRunningChanged.notify_all();
    });
    gWorkers.push_back({std::move(thread), done});
  }
  JoinAll(ended);
}

void TFolderUpdateThread::WaitForAll() {
  std::vector<std::thread> all;
  {
    std::unique_lock lock(gRunningLock);
    gRunningChanged.wait(lock, [] { return gRunning == 0; });
    all = TakeWorkers(true);
  }
  JoinAll(all);
}

void TFolderUpdateThread::Execute(TFolderUpdateOutcome& aOutcome) {
  platform::Env& env = *zSettings.Env;
  TFolderInfo local(env.GetFileSystem(), env.GetClock());
  TFolderInfo server(env.GetFileSystem(), env.GetClock());
  auto reply = XMLNewDocument("root");
  reply->Root().append_attribute(kUnanswered) = "1";
  // Only the files the server is asked about are ours to delete.
  local.SetFileSpec(zSpec.empty() ? "*.*" : zSpec);
  local.SetFolder(zLF);
  const std::string url = "http://" + zIP + ":" + std::to_string(zPort) +
                          "/filelist?sft=" + OVparam(std::string(1, zSFT)) +
                          "&spec=" + OVparam(zSpec);
  if (!zComms->xxXMLreq(url, *reply)) return;
  const TXMLNode root = reply->Root();
  if (!root || root.attribute(kUnanswered) || !IsFolderListing(root)) return;
  aOutcome.Listed = true;
  server.ReadFromXMLnode(root);

  platform::FileSystem& fs = env.GetFileSystem();
  if (zSync && !local.Folder().empty()) {
    for (int i = 0; i < local.FileCount(); ++i) {
      const std::string name = Trim(local.Files(i)->Name());
      if (name.empty() || server.FileIndex(name) >= 0) continue;
      if (fs.RemoveFile(zLF + "/" + name)) aOutcome.Deleted.push_back(name);
    }
  }

  for (int i = 0; i < server.FileCount(); ++i) {
    const TFileInfo& file = *server.Files(i);
    const std::string name = Trim(file.Name());
    if (name.empty()) continue;
    if (!IsPlainFileName(name)) {
      aOutcome.Refused.push_back(name);
      continue;
    }
    const int at = local.FileIndex(name);
    if (!zForce && at >= 0 && local.Files(at)->Size() == file.Size()) continue;
    env.GetClock().SleepFor(std::chrono::milliseconds(1000));
    try {
      if (zComms->xxXMLdownload(zIP, zPort, zSFT, name, zLF)) {
        aOutcome.Downloaded.push_back(name);
      } else {
        aOutcome.Failed.push_back(name);
      }
    } catch (const std::exception&) {
      // One file that fails does not stop the others.
      aOutcome.Failed.push_back(name);
    }
  }
}

// ---- Client operations ----

void TOVcomms::UpgradeFolder(char aSFT, const std::string& aFolder, const std::string& aSpec,
                             bool aForceAll) {
  TFolderUpdateSettings settings;
  settings.Http = HttpOptions();
  settings.Env = &zEnv;
  TFolderUpdateThread::Create(zSvrInfo.SVRip(), zSvrInfo.XMLport(), aSFT, aFolder, aSpec, true,
                              aForceAll, std::move(settings));
}

bool TOVcomms::UpgradeFile(char aSFT, const std::string& FN) {
  std::string path;
  for (std::size_t i = 0; i < FN.size(); ++i) {
    path += FN[i];
    if (FN[i] == '/' && i + 1 < FN.size() && FN[i + 1] == '/') ++i;
  }
  AppLog().Log(2, "Upgrading File \"" + std::string(1, aSFT) + "\" " + path);
  const std::string name = platform::LastComponent(path);
  const std::string folder = platform::ParentFolder(path);
  platform::FileSystem& fs = zEnv.GetFileSystem();
  std::string localVer;
  std::int64_t localSize = 0;
  bool exists = false;
  if (const auto entry = fs.Stat(path); entry && !entry->IsDirectory) {
    exists = true;
    localSize = static_cast<std::int64_t>(entry->Size);
    try {
      localVer = TFileInfo(path, fs, zEnv.GetClock()).Ver();
    } catch (const std::exception&) {
      // A damaged version record reads as none: the file then counts as changed.
    }
  }
  std::int64_t size = 0;  // the answer carries no size, so this stays 0
  std::string ver;
  TDateTime dt = 0;
  FileInfo(aSFT, name, size, ver, dt);
  if (exists && localVer == ver && localSize == size) return true;

  // A body of a few bytes is the server's way of failing; the copy we had then stays.
  const std::optional<std::string> previous = exists ? fs.ReadFile(path) : std::nullopt;
  if (!DownloadFile(aSFT, name, folder)) {
    AppLog().Log(1, "Could NOT upgrade : " + path);
    return false;
  }
  const auto written = fs.Stat(path);
  if (written && written->Size > 10) {
    // An answer without a date leaves the time of the download.
    if (dt > 0) fs.SetModifiedTime(path, LocalDateTimeToUtcMs(zEnv.GetClock(), dt));
    return true;
  }
  if (previous) {
    fs.ReplaceFile(path, *previous);
  } else {
    fs.RemoveFile(path);
  }
  AppLog().Log(1, "File did NOT download");
  return false;
}

bool TOVcomms::FileList(char aSFT, TFolderInfo& FolderInfo) {
  std::lock_guard lock(zLock);
  TTraceScope traced("FileList");
  FolderInfo.Clear();
  auto reply = XMLNewDocument("root");
  xxAsk("filelist", "?sft=" + OVparam(std::string(1, aSFT)), *reply);
  for (TXMLNode child : reply->Root().children()) {
    if (child.type() != pugi::node_element) continue;
    if (SameText(child.name(), "Folder")) {
      FolderInfo.AddFolder(ReplyValue(child, "Name"));
    } else if (SameText(child.name(), "Files")) {
      FolderInfo.AddFile(true, ReplyValue(child, "Name"), ReplyValue(child, "Ver"),
                         ParseDecimal64(ReplyValue(child, "Size")).value_or(0),
                         ParseFloat(ReplyValue(child, "DT")).value_or(0));
    }
  }
  return false;
}

}  // namespace ov8
