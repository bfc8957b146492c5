#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "serverlink/ovComms.h"

namespace ov8 {

// What one folder update did, for whoever waits on it.
struct TFolderUpdateOutcome {
  // The server's listing arrived, parsed and is a listing (the folder in "P", or "File" and
  // "Folder" entries). When it is not, nothing was deleted or downloaded.
  bool Listed = false;
  std::vector<std::string> Deleted;     // local files removed (synchronisation)
  std::vector<std::string> Downloaded;  // files written
  std::vector<std::string> Failed;      // downloads that raised or gave an empty body
  std::vector<std::string> Refused;     // server names that are not plain file names
};

// How a folder update thread talks and waits; UpgradeFolder copies them from its client.
struct TFolderUpdateSettings {
  platform::HttpClientOptions Http;
  // The clock of the pause before each download (1000 ms), the HTTP of the requests and the
  // files written; required.
  platform::Env* Env = nullptr;
  // Runs on the thread when the work is done, before the thread ends.
  std::function<void(const TFolderUpdateOutcome&)> OnDone;
};

// Keeps a local folder in step with a folder the library server publishes (file type code
// and pattern): downloads every listed file that is new or whose size changed (every file
// when aAlways), and with aSync deletes the local files matching the pattern that the server
// does not list. Runs on a thread of its own, joined by WaitForAll or by a later Create once
// its work is done. Each thread has its own server client and touches no shared record.
//
// Safe by construction: a listing that cannot be fetched or does not parse changes nothing
// (an empty folder on the server is a parsed listing without files, a well-formed answer
// that is no listing counts as none); a server name that is
// not a plain file name (a path separator, "." or "..") is refused; a download is written
// aside and renamed into place, so a failed one leaves the old file as it was. Failures are
// never reported except through the outcome.
class TFolderUpdateThread final {
 public:
  // Starts the work and returns at once.
  static void Create(const std::string& aIP, std::uint16_t aPort, char aSFT,
                     const std::string& aLocalFolder, const std::string& aSpec, bool aSync,
                     bool aAlways, TFolderUpdateSettings aSettings = {});
  // Blocks until no folder update thread of the process runs: each has ended whole, its
  // thread's own objects gone.
  static void WaitForAll();

  ~TFolderUpdateThread();
  TFolderUpdateThread(const TFolderUpdateThread&) = delete;
  TFolderUpdateThread& operator=(const TFolderUpdateThread&) = delete;

 private:
  TFolderUpdateThread(const std::string& aIP, std::uint16_t aPort, char aSFT,
                      const std::string& aLocalFolder, const std::string& aSpec, bool aSync,
                      bool aAlways, TFolderUpdateSettings aSettings);
  void Execute(TFolderUpdateOutcome& aOutcome);

  // The client needs a record to belong to; this one is never asked or read.
  std::unique_ptr<TSvrInfo> zRecord;
  std::unique_ptr<TOVcomms> zComms;
  std::string zIP;
  std::uint16_t zPort;
  char zSFT;
  std::string zLF;
  std::string zSpec;
  bool zSync;
  bool zForce;
  TFolderUpdateSettings zSettings;
};

}  // namespace ov8
