// Plays a running instance for the shared block tests: creates the block (optionally backed by
// a file), records its process id at offset 4, says "ready" and keeps the block until its
// standard input closes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "platform/Env.h"
#include "platform/SharedBlock.h"
#include "platform/SystemError.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: shared_block_helper NAME [FILE]\n";
    return 2;
  }
  try {
    auto block =
        ov8::platform::Env::Default().GetSharedBlocks().Create(argv[1], argc > 2 ? argv[2] : "");
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
                             static_cast<std::uint8_t>(pid >> 16),
                             static_cast<std::uint8_t>(pid >> 24)};
    block->Write(4, bytes);
    std::cout << "ready" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
  } catch (const ov8::platform::ESystemError& e) {
    std::cout << "error " << e.Label() << std::endl;
    return 1;
  }
  return 0;
}
