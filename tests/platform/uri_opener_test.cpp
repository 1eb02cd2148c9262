// The desktop opener reports a URI that no handler takes instead of starting
// anything.
#include <gtest/gtest.h>

#include "platform/linux/desktop/uri_opener.hpp"

TEST(UriOpener, AnUnknownSchemeIsAnErrorWithGiosText) {
  auto r = quorrix::platform::open_uri_with_default_handler("qx-no-such-scheme-7f3a:-x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}
