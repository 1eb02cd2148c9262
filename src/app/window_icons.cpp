/*
 * Hands out the built-in icon as one static table of four sizes over the embedded image bytes, so
 * the returned span stays valid after the call and copies no image.
 */
#include "app/window_icons.hpp"

#include "app/window_icon_128.hpp"
#include "app/window_icon_16.hpp"
#include "app/window_icon_256.hpp"
#include "app/window_icon_32.hpp"

namespace quorrix::app {

std::span<const WindowIcon> window_icons() {
  static constexpr WindowIcon kIcons[] = {{16, embedded::kWindowIcon16},
                                          {32, embedded::kWindowIcon32},
                                          {128, embedded::kWindowIcon128},
                                          {256, embedded::kWindowIcon256}};
  return kIcons;
}

}  // namespace quorrix::app
