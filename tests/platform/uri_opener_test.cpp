// The desktop opener: a URI that no handler takes is an error, and the program
// it starts gets the user's environment, not the one set for this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/desktop/uri_opener.hpp"

TEST(UriOpener, AnUnknownSchemeIsAnErrorWithGiosText) {
  auto r = quorrix::platform::open_uri_with_default_handler("qx-no-such-scheme-7f3a:-x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// What the program sets for its own toolkit and web engine does not reach a
// program it starts for the user: the user's value comes back, or none.
TEST(UriOpener, ALaunchedProgramGetsTheUsersEnvironment) {
  using quorrix::platform::give_back_to_launched_programs;
  auto has = [](const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  auto names = [](const std::vector<std::string>& env, const std::string& name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  };
  give_back_to_launched_programs("QX_OPENER_TEST_BACKEND", "wayland");
  setenv("QX_OPENER_TEST_BACKEND", "x11", 1);
  give_back_to_launched_programs("QX_OPENER_TEST_PAINTING", std::nullopt);
  setenv("QX_OPENER_TEST_PAINTING", "1", 1);
  setenv("QX_OPENER_TEST_USERS_OWN", "kept", 1);
  // A second call for a name keeps the first value: that one was the user's.
  give_back_to_launched_programs("QX_OPENER_TEST_BACKEND", "x11");

  auto env = quorrix::platform::launched_program_environment();
  EXPECT_TRUE(has(env, "QX_OPENER_TEST_BACKEND=wayland"));
  EXPECT_FALSE(names(env, "QX_OPENER_TEST_PAINTING"));
  EXPECT_TRUE(has(env, "QX_OPENER_TEST_USERS_OWN=kept"));
  EXPECT_TRUE(names(env, "PATH") || !std::getenv("PATH"));
}
