#pragma once
// Sub-commands of meter-dev register themselves from their own files, so adding
// one never touches another's code.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meterdev {

using Args = std::vector<std::string>;
using Handler = std::function<int(const Args& args)>;

struct Command {
  std::string name;
  std::string usage;
  Handler run;
};

std::vector<Command>& commands();

struct Registrar {
  Registrar(std::string name, std::string usage, Handler run) {
    commands().push_back({std::move(name), std::move(usage), std::move(run)});
  }
};

// Takes the value of "--flag VALUE" out of args; nullopt-like empty + false when absent.
bool take_option(Args& args, std::string_view flag, std::string& value);
bool take_flag(Args& args, std::string_view flag);

}  // namespace meterdev
