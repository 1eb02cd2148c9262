#pragma once
// Hooks of the message handler for character names found inside any message, in
// its order: tagged names (step 5), marker names (step 6), pattern names (step 7).
// Each returns true when it handled records; the handler skips the later kinds
// as that order requires.
#include "base/byte_reader.hpp"

namespace quorrix {
class DataStorage;
}

namespace quorrix::hooks {

// True at the first tagged name that the loot-record rule took.
bool tagged_names(DataStorage& storage, Bytes frame);
// Longest range per id; true when it registered a player name.
bool marker_names(DataStorage& storage, Bytes frame);
// True when there was at least one pattern name.
bool pattern_names(DataStorage& storage, Bytes frame);

}  // namespace quorrix::hooks
