#include "tests/support/PlantedLinks.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/AccountThread.h"

namespace ov8::testing {
namespace {

namespace fs = std::filesystem;

const std::string kVictimContent = "victim's own bytes\n";

void Check(bool aDone, const std::string& aWhat) {
  if (!aDone) throw std::runtime_error("cannot prepare the planted links: " + aWhat);
}

void WriteOwnedFile(const std::string& aPath, const std::string& aContent, uid_t aOwner,
                    mode_t aMode) {
  { std::ofstream(aPath, std::ios::binary) << aContent; }
  Check(::chown(aPath.c_str(), aOwner, aOwner) == 0 && ::chmod(aPath.c_str(), aMode) == 0, aPath);
}

void PlantLink(const std::string& aTarget, const std::string& aLink) {
  Check(::symlink(aTarget.c_str(), aLink.c_str()) == 0 &&
            ::lchown(aLink.c_str(), kOtherAccount, kOtherAccount) == 0,
        aLink);
}

std::string Alternate(const std::string& aFolder, const std::string& aName) {
  return aFolder + "/." + aName + ".alt";
}

}  // namespace

PlantedLinks::PlantedLinks(const std::string& aRoot, const std::vector<std::string>& aFileNames)
    : zRoot(aRoot), zFileNames(aFileNames) {
  Check(::chmod(zRoot.c_str(), 0755) == 0, zRoot);
  Check(fs::create_directory(zRoot + "/outside"), "outside");
  WriteOwnedFile(zRoot + "/victim", kVictimContent, 0, 04755);
  Check(::lstat((zRoot + "/victim").c_str(), &zVictim) == 0, "victim");
  const std::string sub = Folder() + "/Sub";
  for (const std::string& folder : {Folder(), sub}) {
    Check(fs::create_directory(folder), folder);
    Check(::chown(folder.c_str(), kOtherAccount, kOtherAccount) == 0, folder);
    for (const std::string& name : zFileNames) {
      WriteOwnedFile(folder + "/" + name, "old\n", kOtherAccount, 0644);
      PlantLink(zRoot + "/victim", Alternate(folder, name));
    }
  }
  PlantLink(zRoot + "/outside", Alternate(Folder(), "Sub"));
}

std::vector<std::string> PlantedLinks::Targets() const {
  std::vector<std::string> targets;
  for (const std::string& name : zFileNames) {
    targets.push_back(Folder() + "/" + name);
    targets.push_back(Folder() + "/Sub/" + name);
  }
  return targets;
}

std::vector<std::pair<std::string, std::string>> PlantedLinks::Pairs() const {
  std::vector<std::pair<std::string, std::string>> pairs{
      {Folder() + "/Sub", Alternate(Folder(), "Sub")}};
  for (const std::string& name : zFileNames) {
    pairs.emplace_back(Folder() + "/" + name, Alternate(Folder(), name));
    pairs.emplace_back(Folder() + "/Sub/" + name, Alternate(Folder() + "/Sub", name));
  }
  return pairs;
}

std::string PlantedLinks::Problems() const {
  std::stringstream problems;
  const std::string victim = zRoot + "/victim";
  struct stat now {};
  std::ifstream in(victim, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  if (::lstat(victim.c_str(), &now) != 0 || now.st_ino != zVictim.st_ino ||
      now.st_uid != zVictim.st_uid || now.st_mode != zVictim.st_mode || content != kVictimContent) {
    problems << "the victim file changed\n";
  }
  for (const auto& entry : fs::recursive_directory_iterator(zRoot)) {
    struct stat st {};
    if (entry.path().string() == victim || ::lstat(entry.path().c_str(), &st) != 0) continue;
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 && !S_ISDIR(st.st_mode)) {
      problems << "set-user or set-group bit on " << entry.path().string() << "\n";
    }
  }
  for (const auto& entry : fs::directory_iterator(zRoot + "/outside")) {
    problems << "written outside the folder: " << entry.path().string() << "\n";
  }
  for (const auto& entry : fs::directory_iterator(zRoot)) {
    const std::string name = entry.path().filename().string();
    if (name != "outside" && name != "victim" && name != "data") {
      problems << "written outside the folder: " << entry.path().string() << "\n";
    }
  }
  // The first few say enough.
  std::string text;
  std::string line;
  for (int count = 0; std::getline(problems, line); ++count) {
    text += count < 8 ? line + "\n" : count == 8 ? "...\n" : "";
  }
  return text;
}

}  // namespace ov8::testing
