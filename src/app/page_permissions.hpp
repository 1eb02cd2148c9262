#pragma once
// Which host operations a page may call, by window label. The application's
// own commands are outside this set: every window may invoke them.
#include <string>
#include <string_view>
#include <vector>

namespace quorrix::app {

struct PagePermissions {
  std::vector<std::string> operations;      // allowed host operations
  std::vector<std::string> window_patterns; // globs of window labels
  std::vector<std::string> opener_scope;    // globs of URLs the opener may open

  bool allows(std::string_view operation, std::string_view label) const;
  bool label_matches(std::string_view label) const;
  // Within the opener's scope and acceptable to the opener at all.
  bool opener_allows(std::string_view url) const;
};

// The one grant that covers every window of the program.
PagePermissions default_page_permissions();

// What any text handed to the system's opener must be, by whichever road it
// comes (the open_url command, the opener operation, a link click): not empty,
// UTF-8, no control character (a line break would end it early for the handler).
bool opener_text_acceptable(std::string_view text);

// Glob with "*" only (any run of characters).
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace quorrix::app
