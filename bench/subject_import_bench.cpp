// Measures the subject list on a synthetic authority file.
//
//   subject_import_bench generate N FILE   writes an AusMARC file with N headings
//   subject_import_bench import FILE       imports it, then saves, reloads and searches
//   subject_import_bench hold FILE         imports it and nothing else (for peak memory)
//
// Timings go to standard output, one "name seconds" line each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "Utility/ocXMLutils.h"
#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"
#include "serverlink/ovSubjectList.h"

namespace {

// A fixed pseudo-random sequence, so that every run writes the same file.
class TSequence final {
 public:
  std::uint32_t Next(std::uint32_t aBelow) {
    zState = zState * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(zState >> 33) % aBelow;
  }

 private:
  std::uint64_t zState = 88172645463325252ULL;
};

const char* const kTopics[] = {"Art",      "History",  "Science", "Music", "Geography",
                               "Medicine", "Religion", "Sport",   "Law",   "Language"};
const char* const kPlaces[] = {"Australia", "Asia", "Europe", "Africa", "Antarctica"};

std::string BaseOf(std::uint32_t aIndex) {
  return std::string(kTopics[aIndex % 10]) + " topic " + std::to_string(aIndex);
}

// Every third heading carries a place subdivision.
const char* PlaceOf(std::uint32_t aIndex) {
  return aIndex % 3 == 0 ? kPlaces[aIndex % 5] : nullptr;
}

// The heading as the list keeps it, which is how related terms name it.
std::string HeadingOf(std::uint32_t aIndex) {
  const char* place = PlaceOf(aIndex);
  return place == nullptr ? BaseOf(aIndex) : BaseOf(aIndex) + " - " + place;
}

// Each heading: one record with a subdivided heading, a see term, and a related, a broader
// and a narrower term that name other headings of the file.
std::string Generate(std::uint32_t aCount) {
  TSequence random;
  std::string text = "% synthetic authority file\r\n";
  for (std::uint32_t i = 0; i < aCount; ++i) {
    text += "001   a" + std::to_string(i + 1) + "\r\n";
    text += "150   a" + BaseOf(i) + "\r\n";
    if (const char* place = PlaceOf(i)) text += std::string("      z") + place + "\r\n";
    text += "450   aTerm " + std::to_string(i) + "\r\n";
    text += "      xForm\r\n";
    text += "550   a" + HeadingOf(random.Next(aCount)) + "\r\n";
    text += "550   wg\r\n      a" + HeadingOf(random.Next(aCount)) + "\r\n";
    text += "550   wh\r\n      a" + HeadingOf(random.Next(aCount)) + "\r\n";
  }
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point aStart) {
  const auto elapsed = ov8::platform::Env::Default().GetClock().MonotonicNow() - aStart;
  return std::chrono::duration<double>(elapsed).count();
}

int Import(const std::string& aFileName) {
  ov8::platform::Clock& clock = ov8::platform::Env::Default().GetClock();
  ov8::TSubjectList list("SCIS", ov8::platform::Env::Default().GetFileSystem());

  auto start = clock.MonotonicNow();
  list.LoadFromAusMARC(aFileName);
  std::printf("headings %d\nimport %.3f\n", list.Count(), SecondsSince(start));

  const std::string saved = aFileName + ".ovd";
  start = clock.MonotonicNow();
  list.SaveToFile(saved);
  std::printf("save %.3f\n", SecondsSince(start));

  ov8::TSubjectList back("SCIS", ov8::platform::Env::Default().GetFileSystem());
  start = clock.MonotonicNow();
  back.LoadFromFile(saved);
  std::printf("load %.3f\n", SecondsSince(start));

  auto document = ov8::XMLNewDocument("root");
  start = clock.MonotonicNow();
  back.Search("topic 99", document->Root(), 50);
  std::printf("search %.3f\n", SecondsSince(start));
  ov8::platform::Env::Default().GetFileSystem().RemoveFile(saved);
  return back.Count() == list.Count() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) {
      const unsigned long count = std::stoul(argv[2]);
      ov8::platform::Env::Default().GetFileSystem().ReplaceFile(
          argv[3], Generate(static_cast<std::uint32_t>(count)));
      return 0;
    }
    if (mode == "import" && argc == 3) return Import(argv[2]);
    if (mode == "hold" && argc == 3) {
      ov8::TSubjectList list("SCIS", ov8::platform::Env::Default().GetFileSystem());
      list.LoadFromAusMARC(argv[2]);
      std::printf("headings %d\n", list.Count());
      return 0;
    }
    std::fprintf(stderr, "usage: subject_import_bench generate N FILE | import FILE | hold FILE\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "subject_import_bench: %s\n", e.what());
    return 1;
  }
}
