// meter-dev settings --dir D get KEY | set KEY VALUE: reads or writes one setting
// through the settings store of folder D (a set is flushed before exit).
#include <cstdio>

#include "base/settings.hpp"
#include "registry.hpp"

namespace {

int run(meterdev::Args args) {
  std::string dir;
  if (!meterdev::take_option(args, "--dir", dir) || args.empty()) {
    std::fprintf(stderr, "usage: meter-dev settings --dir D get KEY | set KEY VALUE\n");
    return 2;
  }
  auto store = quorrix::config::SettingsStore::load(dir);
  if (args[0] == "get" && args.size() == 2) {
    auto value = store->get(args[1]);
    if (!value) {
      std::fprintf(stderr, "meter-dev: no setting %s\n", args[1].c_str());
      return 1;
    }
    std::printf("%s\n", value->c_str());
    return 0;
  }
  if (args[0] == "set" && args.size() == 3) {
    store->set(args[1], args[2]);
    if (auto flushed = store->flush(); !flushed) {
      std::fprintf(stderr, "meter-dev: could not save settings: %s\n", flushed.error().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: meter-dev settings --dir D get KEY | set KEY VALUE\n");
  return 2;
}

meterdev::Registrar reg("settings", "--dir D get KEY | set KEY VALUE", [](const meterdev::Args& a) { return run(a); });

}  // namespace
