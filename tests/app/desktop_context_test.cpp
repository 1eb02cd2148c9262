// The desktop program's fixed description: the overlay window, the served
// policy, the page permissions, and how requests find the embedded files.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/window_icons.hpp"

namespace quorrix::app {
const AssetTable& embedded_page_assets();  // the desktop tests' probe page
}

namespace quorrix::app {
namespace {

// Splits a directive at single spaces. Two spaces in a row give an empty entry ("a  b" gives "a",
// "", "b"), a trailing space adds nothing, and an empty text gives an empty list, so the counts
// below also notice a doubled space.
std::vector<std::string> sources(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(' ', start);
    // The last source has no space after it. Left at npos, `end + 1` would wrap to 0 and the loop
    // would start over without end.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(DesktopContext, OneOverlayWindowAndThePoliciesOfThePage) {
  AppContext c = build_app_context_from(embedded_page_assets());
  EXPECT_EQ(c.product_name, "Velmor");
  EXPECT_EQ(c.version, "1.0.0");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSpec& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Velmor — счётчик урона Aion 2");
  EXPECT_EQ(main.width, 400);
  EXPECT_EQ(main.height, 300);
  EXPECT_TRUE(main.visible && main.focused && main.transparent && main.always_on_top && main.resizable);
  EXPECT_FALSE(main.decorations || main.shadow || main.position);

  EXPECT_EQ(sources(c.production_policy["connect-src"]).size(), 4u);
  EXPECT_EQ(sources(c.development_policy["connect-src"]).size(), 5u);
  // Development has one source more than production, and it is expected last: the websocket of the
  // local page server.
  EXPECT_EQ(sources(c.development_policy["connect-src"]).back(), "ws://localhost:1420");
  EXPECT_EQ(c.production_policy["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(c.unchanged_directives, std::vector<std::string>{"style-src"});
  auto script = sources(c.production_policy["script-src"]);
  // Stops the test here on a wrong count, since back() on an empty list is undefined.
  ASSERT_EQ(script.size(), 5u);
  // sha256("this.style.display='none'"), computed apart from the program.
  EXPECT_EQ(script.back(), "'sha256-pwQduWxX3Cm7lLbQmAos7n73RLP4QrsCDFejmsBdZ78='");
  // The hash covers the exact text of the inline script: one space more in it would give another
  // value, and the browser would no longer match it to the policy.
  EXPECT_EQ(script_hash_source("this.media='all'"), "'sha256-MhtPZXr7+LpJUY5qtMutB+qWfQtMaPccfe7QXtCcEYc='");
  // The page's build writes the same header text for its own tests.
  std::ifstream built(std::string(QX_SOURCE_DIR) + "/ui/dist-policy.json");
  // Without this stop, parse() would throw on the unreadable stream and the message naming the
  // script to run would be lost.
  ASSERT_TRUE(built) << "build the page first: bash scripts/build-page.sh";
  auto policy = nlohmann::json::parse(built);
  // Compares the whole header text, so the order of directives and sources counts here, not just
  // which ones are present.
  EXPECT_EQ(policy_header_text(c.production_policy), policy["production"].get<std::string>());
  EXPECT_EQ(policy_header_text(c.development_policy), policy["development"].get<std::string>());
}

TEST(DesktopContext, TheProgramsIconInEverySize) {
  // Each size is a PNG of its own side, with an alpha channel; the first is the
  // 16 x 16 default window icon.
  std::vector<std::uint32_t> sides;
  for (const auto& icon : window_icons()) {
    SCOPED_TRACE(icon.size);
    sides.push_back(icon.size);
    // Byte 25 is the last one read below: 8 of signature, 4 of chunk length, 4 of chunk name, 4 of
    // width, 4 of height, then bit depth and colour type make 26.
    ASSERT_GE(icon.png.size(), 26u);
    EXPECT_EQ(icon.png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // PNG numbers are big-endian: 00 00 01 00 reads as 256. The cast to unsigned char keeps a byte
    // of 0x80 or more from being sign-extended over the bytes already shifted in.
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(icon.png[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), icon.size);
    EXPECT_EQ(be32(20), icon.size);
    EXPECT_EQ(static_cast<unsigned char>(icon.png[24]), 8u);  // bits per channel
    EXPECT_EQ(static_cast<unsigned char>(icon.png[25]), 6u);  // red, green, blue, alpha
  }
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{16, 32, 128, 256}));
}

TEST(DesktopContext, RequestPathsFindTheirFiles) {
  AppContext c = build_app_context_from(embedded_page_assets());
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // In these rows the query and fragment are dropped, extra slashes trimmed, percent escapes
  // decoded, and "/index" finds its .html file. The path with no file of its own, xx.json, gets
  // the start page with status 200 and an HTML type, not a 404.
  const Case cases[] = {
      {"/probe.js?v=1", "/probe.js", "text/javascript"},
      {"/probe.css#top", "/probe.css", "text/css"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"//probe.js/", "/probe.js", "text/javascript"},
      {"/i18n/ui/xx.json", "/index.html", "text/html"},
      {"/assets/%EA%B2%80%EC%84%B1.png", "/assets/검성.png", "image/png"},
      {"/src/assets/검성.png", "/src/assets/검성.png", "image/png"},
  };
  // Fetched once as the reference: the rows that end at the start page must give this same body.
  std::string page = serve_asset(c.assets, "/index.html", c.production_policy, c.unchanged_directives).body;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = serve_asset(c.assets, tc.path, c.production_policy, c.unchanged_directives);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.served_key, tc.key);
    EXPECT_EQ(r.content_type, tc.type);
    bool html = std::string(tc.type) == "text/html";
    // The policy header goes with HTML answers only; scripts, styles and images carry none.
    EXPECT_EQ(r.content_security_policy.has_value(), html);
    if (html) {
      EXPECT_EQ(r.body, page);
      EXPECT_EQ(*r.content_security_policy, policy_header_text(c.production_policy));
    }
  }
  EXPECT_NE(page.find("<script src=\"/probe.js?v=1\"></script>"), std::string::npos);
  // Identical files are stored once.
  auto a = c.assets.find("/assets/검성.png"), b = c.assets.find("/src/assets/검성.png");
  ASSERT_TRUE(a && b);
  // Compares the addresses, not the contents: both keys must point at the same stored bytes.
  EXPECT_EQ(a->data(), b->data());

  // With no files at all the fallback page is missing too, so the answer is a plain-text 500.
  AssetTable empty;
  auto r = serve_asset(empty, "/", c.production_policy, c.unchanged_directives);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
}

TEST(DesktopContext, PagePermissionsByWindowLabel) {
  PagePermissions p = default_page_permissions();
  EXPECT_EQ(p.operations.size(), 91u);
  // A set drops repeats, so an equal size proves that no operation is listed twice.
  EXPECT_EQ(std::set<std::string>(p.operations.begin(), p.operations.end()).size(), 91u);
  struct Case {
    const char* op;
    const char* label;
    bool allowed;
  };
  // A details window is known by its label's start, hyphen included: "details-1" may listen,
  // "detailsX" may not. The refused operations show that a known label alone is not enough.
  const Case cases[] = {
      {"event:listen", "details-1700000000000", true},
      {"window:start_resize_dragging", "details-1", true},
      {"event:listen", "main", true},
      {"event:listen", "detailsX", false},
      {"event:listen", "other", false},
      {"window:show", "main", false},
      {"window:set_focus", "settings", false},
      {"window:close", "history", false},
      {"process:exit", "main", false},
      {"opener:open_path", "main", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(p.allows(tc.op, tc.label), tc.allowed) << tc.op << " " << tc.label;
  for (const char* url : {"mailto:a@b.example", "tel:+100", "https://npcap.example/", "http://x.example"})
    EXPECT_TRUE(p.opener_allows(url)) << url;
  // The last entry has an accepted scheme but lacks the two slashes, and is refused for it.
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "ftp://x.example", "https:x"})
    EXPECT_FALSE(p.opener_allows(url)) << url;
  // The opener operation refuses what the open_url command refuses: one check.
  for (const char* url : {"https://x.example/a\nb", "https://x.example/\r", "mailto:a@b.example\t", "tel:+1\x7f",
                          "https://x.example/\xff"}) {
    EXPECT_FALSE(opener_text_acceptable(url)) << url;
    EXPECT_FALSE(p.opener_allows(url)) << url;
  }
  // Bytes above 0x7f are fine when they form valid UTF-8, as this two-byte letter does; the lone
  // 0xff above does not.
  EXPECT_TRUE(opener_text_acceptable("https://x.example/\xc3\xa9 b"));
}

}  // namespace
}  // namespace quorrix::app
