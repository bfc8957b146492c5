// Holds the lock of a path as another process of this account would: takes it, prints
// "locked" and keeps it until its standard input closes. Prints "busy" when it cannot be had.
#include <chrono>
#include <cstdio>

#include "platform/Env.h"
#include "platform/FileSystem.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_lock_helper <path>\n");
    return 2;
  }
  auto lock =
      ov8::platform::Env::Default().GetFileSystem().LockExclusive(argv[1], std::chrono::minutes(1));
  std::printf(lock ? "locked\n" : "busy\n");
  std::fflush(stdout);
  if (!lock) return 1;
  char c;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  return 0;
}
