#include "app/details_reopen.hpp"

namespace quorrix::app {

void details_reopen_task(const App&, std::uint64_t) {}

}  // namespace quorrix::app
