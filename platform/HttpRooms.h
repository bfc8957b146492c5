#pragma once

// The thread's kept rooms behind HttpBody, as the HTTP units read into them. Private to them.

#include <cstddef>
#include <string>

namespace ov8::platform {

// A room that a body destroyed on this thread left behind, with capacity for at least aRoom
// bytes, its bytes as they were (to be written over: a room need not be filled again before
// it is read into); an empty string when none is kept.
std::string TakeKeptRoom(std::size_t aRoom);

}  // namespace ov8::platform
