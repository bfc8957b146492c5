/*
 * Checks that an EOV8Error caught as std::exception keeps its message.
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

TEST(EOV8ErrorTest, CarriesItsMessage) {
  try {
    throw ov8::EOV8Error("Unable to write to x.ini");
  } catch (const std::exception& e) {
    EXPECT_STREQ("Unable to write to x.ini", e.what());
  }
}
