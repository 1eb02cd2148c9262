#pragma once
#include <string_view>

namespace quorrix::platform::os {

// Whether the "CapEff:" line of a /proc/<pid>/status text has CAP_NET_RAW set;
// false when the line is missing or unreadable.
bool status_has_cap_net_raw(std::string_view status);

}  // namespace quorrix::platform::os
