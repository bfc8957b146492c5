// Writes keys <who>0 .. <who>4 of section "Hammer" of an INI file in turns, <rounds> writes in
// all, and reads each back at once. Run two at a time on one file to see that concurrent
// writers of different keys lose nothing. Prints "done" (exit code 0) when every read gave what
// was written, else what went wrong (exit code 1).
#include <cstdio>
#include <exception>
#include <string>

#include "Utility/ocINI.h"
#include "platform/Env.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ini_hammer <file> <who> <rounds>\n");
    return 2;
  }
  const std::string file = argv[1];
  const std::string who = argv[2];
  const int rounds = std::stoi(argv[3]);
  try {
    for (int i = 0; i < rounds; ++i) {
      const std::string key = who + std::to_string(i % 5);
      const std::string value = who + std::to_string(i);
      ov8::SetINIString(ov8::platform::Env::Default().GetFileSystem(), file, "Hammer", key, value);
      const std::string back = ov8::GetINIString(ov8::platform::Env::Default().GetFileSystem(),
                                                 file, "Hammer", key, "missing");
      if (back != value) {
        std::printf("%s: wrote %s, read %s\n", key.c_str(), value.c_str(), back.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  std::printf("done\n");
  return 0;
}
