#pragma once

#include <stdexcept>
#include <string>

namespace ov8 {

// The one error type that the system raises. Every failure that is raised rather than
// reported as a false result derives from it, so that the boundaries (HTTP answer,
// command pass, window handler) can catch all of them in one place.
class EOV8Error : public std::runtime_error {
 public:
  explicit EOV8Error(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

}  // namespace ov8

namespace ov8 {

// A broken precondition of a call (the caller's mistake, not the system's).
class EAssertionFailed : public EOV8Error {
 public:
  explicit EAssertionFailed(const std::string& aMessage) : EOV8Error(aMessage) {}
};

}  // namespace ov8
