#pragma once

#include <string>
#include <string_view>

namespace ov8::platform {

// What separates a path's components: "/" everywhere, and "\" too on Windows, where
// administrators type it and the system gives it back.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

bool IsPathSeparator(char aChar);

// The folder part of a path: "/a/b" gives "/a", "/a" gives "/", "a" gives "" (on Windows
// also "C:\a\b" gives "C:\a" and "C:\a" gives "C:\").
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
