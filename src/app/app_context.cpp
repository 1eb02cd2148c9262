#include "app/app_context.hpp"

namespace quorrix::app {

AppContext build_app_context() {
  AppContext context;
  context.product_name = "Velmor";
  context.version = kAppVersion;
  context.identifier = kAppIdentifier;
  WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Velmor — счётчик урона Aion 2";
  main.width = 400;
  main.height = 300;
  main.decorations = false;
  main.transparent = true;
  main.always_on_top = true;
  context.windows.push_back(std::move(main));
  return context;
}

}  // namespace quorrix::app
