#include "capture/hooks/name_hooks.hpp"

namespace quorrix::hooks {

// Empty until the name records are wired in.
bool tagged_names(DataStorage&, Bytes) { return false; }
bool marker_names(DataStorage&, Bytes) { return false; }
bool pattern_names(DataStorage&, Bytes) { return false; }

}  // namespace quorrix::hooks
