#pragma once
// How the process's allocator treats memory it frees.

namespace quorrix {

// Freed memory stays with the process, up to a bound, rather than going back
// to the system at once: a fight's records are freed when the next fight
// starts and as much is allocated again right away, and each page the system
// hands out anew costs a fault (tens of microseconds each on some virtual
// machines, a third of the decode road's time there). Called once at start by
// each program of the meter.
void keep_freed_memory();

}  // namespace quorrix
