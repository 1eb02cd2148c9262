#pragma once
// The capture devices that the capture library flags as loopback, by label.
// Linux calls its loopback device "lo", which no name rule recognises, so each
// capture thread notes its device here when the library flags it; the combat
// port detector asks before it makes a device wait for the lock.
#include <string_view>

namespace quorrix {

void note_loopback_device(std::string_view label);
// Compared as the detector compares devices: trimmed, ASCII case folded.
bool is_flagged_loopback_device(std::string_view label);
// Forgets every noted device (for tests).
void forget_loopback_devices();

}  // namespace quorrix
