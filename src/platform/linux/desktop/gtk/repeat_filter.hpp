#pragma once
// Which events a page need not be sent again. Each event reaches a page as a
// script the web engine parses and runs, a few milliseconds of both processes;
// the back end sends its snapshot twice a second, also when nothing changed.
// A page keeps the last snapshot and the last ping and only replaces them, so a
// repeat of the one it was last sent changes nothing there, unless something
// else passed between the two that may have made it drop its copy (a reset, a
// command of its own, a new page). Any other event, and `forget`, sends the
// next snapshot and ping again.
#include <map>
#include <string>
#include <string_view>

namespace quorrix::platform {

class RepeatFilter {
 public:
  // Whether the page is to be sent `script`, which delivers `event`.
  bool should_send(std::string_view event, const std::string& script) {
    if (!keeps_last(event)) {
      sent_.clear();
      return true;
    }
    auto it = sent_.find(event);
    if (it != sent_.end() && it->second == script) return false;
    if (it == sent_.end()) sent_.emplace(std::string(event), script);
    else it->second = script;
    return true;
  }
  // The page may have changed what it keeps: it gets the next of each again.
  void forget() { sent_.clear(); }

 private:
  static bool keeps_last(std::string_view event) { return event == "dps-update" || event == "ping-update"; }
  std::map<std::string, std::string, std::less<>> sent_;
};

}  // namespace quorrix::platform
