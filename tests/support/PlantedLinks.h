#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace ov8::testing {

// A folder handed to another account (kOtherAccount), as the package hands the data folder
// to the service's account, with the traps that account can set for root's writes there:
// beside each named file a link to a root-owned set-user-id "victim" file outside, and
// beside the subfolder "Sub" a link to a root-owned folder outside. Pairs() are the entries
// that a LinkSwapper exchanges, so that the file or folder and its link take turns at the
// name. Linux only; needs root (the test says so and skips otherwise).
class PlantedLinks final {
 public:
  // aRoot: an empty folder of the test (made reachable for the other account).
  PlantedLinks(const std::string& aRoot, const std::vector<std::string>& aFileNames);

  // The folder of the other account.
  std::string Folder() const { return zRoot + "/data"; }
  // Each file's path in the folder and in its subfolder: what the code under test writes.
  std::vector<std::string> Targets() const;
  std::vector<std::pair<std::string, std::string>> Pairs() const;

  // What went wrong, one line each; empty when the victim kept its content, owner and mode,
  // nothing appeared outside the folder, and no file under aRoot has a set-user-id or
  // set-group-id bit but the victim.
  std::string Problems() const;

 private:
  std::string zRoot;
  std::vector<std::string> zFileNames;
  struct stat zVictim {};
};

}  // namespace ov8::testing
