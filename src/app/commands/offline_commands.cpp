// The commands of online features this build does not have. Each only checks
// its arguments (an argument error wins over the fixed answer) and answers.
#include "app/commands/handlers.hpp"
#include "app/offline.hpp"

namespace quorrix::app::commands {

namespace {
Answer offline() { return Err(std::string(kOfflineText)); }
}  // namespace

Answer fetch_url(Call& call) {
  QX_TRY(call.args().string("url"));
  return offline();
}

Answer show_update_window(Call& call) {
  const Args& a = call.args();
  for (const char* key : {"current", "latest", "msiUrl"}) QX_TRY(a.string(key));
  for (const char* key : {"archUrl", "debUrl", "rpmUrl", "msiSha256", "archSha256", "debSha256", "rpmSha256"})
    QX_TRY(a.opt_string(key));
  return false;
}

Answer upload_fight(Call& call) {
  QX_TRY(call.args().string("fightId"));
  return offline();
}

Answer account_status(Call&) { return offline(); }

Answer stream_overlay_configure(Call& call) {
  QX_TRY(call.args().boolean("enabled"));
  QX_TRY(call.args().u16("port"));
  return offline();
}

Answer stream_overlay_new_key(Call&) { return offline(); }
Answer account_begin_link(Call&) { return offline(); }
Answer send_logs_to_dev(Call&) { return offline(); }
Answer stream_overlay_status(Call&) { return offline(); }
Answer account_sign_out(Call&) { return nullptr; }
Answer account_status_cached(Call&) { return nullptr; }
Answer discord_activity_available(Call&) { return false; }

}  // namespace quorrix::app::commands
