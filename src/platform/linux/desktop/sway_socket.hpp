#pragma once
// sway tells the programs it starts where its command socket is: that is how
// the desktop is known to be sway.
#include <cstdlib>

namespace quorrix::platform {

// The socket's path, or null when not under sway.
inline const char* sway_socket() {
  const char* path = std::getenv("SWAYSOCK");
  return path && *path ? path : nullptr;
}

}  // namespace quorrix::platform
