/*
 * Assembles what the host starts with: one frameless, transparent, topmost window, the page
 * permissions, the asset table and two content-security policies. The development policy is a copy
 * of the production one with the dev socket added to connect-src. Inline handlers of the page are
 * admitted by the hash of their text, which script_hash_source computes.
 */
#include "app/app_context.hpp"

#include <openssl/evp.h>

namespace quorrix::app {

namespace {

// Origins of the command channel (scheme source, plain web origin) and of the
// image server of skill icons; the page's build names the same.
constexpr const char* kCommandScheme = "ipc:";
constexpr const char* kCommandOrigin = "http://ipc.localhost";
constexpr const char* kImageServerOrigin = "https://static.aion2.example";
constexpr const char* kDevSocketOrigin = "ws://localhost:1420";

// The inline handlers the page carries, by their exact text.
constexpr const char* kInlineHandlers[] = {
    "this.media='all'",
    "window.skillIcons&&window.skillIcons.handleImgError&&window.skillIcons.handleImgError(this)",
    "this.style.display='none'",
};

// A hash source applies to an event-handler attribute only together with 'unsafe-hashes'. The hash
// covers the exact bytes, so a handler edited in the page by even one blank is blocked until
// kInlineHandlers holds the same text.
ContentSecurityPolicy production_policy() {
  std::string script = "'self' 'unsafe-hashes'";
  for (const char* handler : kInlineHandlers) {
    script += ' ';
    script += script_hash_source(handler);
  }
  return {
      {"base-uri", "'none'"},
      {"connect-src", std::string("'self' ") + kCommandScheme + " " + kCommandOrigin + " " + kImageServerOrigin},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", std::string("'self' data: blob: ") + kImageServerOrigin},
      {"object-src", "'none'"},
      {"script-src", script},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

}  // namespace

std::string script_hash_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes begun, plus a closing NUL. The 32 bytes of
  // SHA-256 give 44 characters; the returned length leaves the NUL out, so append copies exactly
  // 44.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string source = "'sha256-";
  source.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  source += '\'';
  return source;
}

AppContext build_app_context_from(const AssetTable& assets) {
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
  main.shadow = false;
  main.always_on_top = true;
  main.type = WindowType::Utility;
  context.windows.push_back(std::move(main));
  context.production_policy = production_policy();
  context.development_policy = context.production_policy;
  context.development_policy["connect-src"] += std::string(" ") + kDevSocketOrigin;
  // Browsers ignore 'unsafe-inline' in a directive that also holds a hash or nonce, so anything
  // the host added to style-src would switch off the page's inline styles.
  context.unchanged_directives = {"style-src"};
  context.permissions = default_page_permissions();
  context.assets = assets;
  return context;
}

AppContext build_app_context() { return build_app_context_from(AssetTable{}); }

}  // namespace quorrix::app
