#pragma once

#include <string>

namespace ov8::platform {

// The folder part of a "/"-separated path: "/a/b" gives "/a", "/a" gives "/", "a" gives "".
std::string ParentFolder(const std::string& aPath);

// The last component: "/a/b.txt" gives "b.txt".
std::string LastComponent(const std::string& aPath);

}  // namespace ov8::platform
