#pragma once

#include <string>

namespace ov8::platform {

// Helpers for "/"-separated paths, as the text they are (nothing here asks the file system).

// The folder part: "/a/b" gives "/a", "/a" gives "/", "a" gives "".
std::string ParentFolder(const std::string& aPath);

// The last component: "/a/b.txt" gives "b.txt".
std::string LastComponent(const std::string& aPath);

// "a/b" without doubling or losing the "/"; an empty folder gives aName.
std::string JoinPath(const std::string& aFolder, const std::string& aName);

// The last component without its extension: "/x/OV8_Zantelo.bin" gives "OV8_Zantelo"; a name
// that starts with its only dot (".profile") is kept whole.
std::string NameWithoutExtension(const std::string& aPath);

// The path with the last component's extension (from its last ".") removed:
// "/x/a.b.log" gives "/x/a.b", "/x.d/a" stays.
std::string PathWithoutExtension(const std::string& aPath);

}  // namespace ov8::platform
