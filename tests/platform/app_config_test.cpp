/*
 * Pins the values that build_context puts into the application context: the main window, the
 * product identity, the updater section and the window icon. Each context test builds its own
 * context from an empty asset table, so they share no state. The last test needs no context and
 * looks for the packaging icons on disk.
 */
#include "platform/app_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shared/base64.hpp"

namespace {

using namespace mirovan;

AppContext context() { return build_context(AssetTable({})); }

TEST(AppConfig, TheOneMainWindowOpensAt800By600TitledMirovanResizableAndNotCentred) {
  const AppContext ctx = context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& main = ctx.config.windows[0];
  // Compares addresses: the lookup must return the element inside the configuration, not a copy.
  EXPECT_EQ(find_window(ctx.config, "main"), &main);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Mirovan");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_TRUE(main.create && main.resizable && main.focus && main.visible && main.decorations && main.shadow);
  EXPECT_TRUE(main.drag_drop_enabled);
  EXPECT_FALSE(main.center || main.fullscreen || main.maximized || main.always_on_top || main.incognito);
  EXPECT_EQ(main.title_bar_style, TitleBarStyle::Visible);
  // Nothing limits the size.
  EXPECT_FALSE(main.min_width || main.min_height || main.max_width || main.max_height);
}

TEST(AppConfig, IdentityAndPackageInformation) {
  const AppContext ctx = context();
  EXPECT_EQ(ctx.config.product_name, "Mirovan");
  EXPECT_EQ(ctx.config.version, "2.0.1");
  EXPECT_EQ(ctx.config.identifier, "com.tovik.mirovan-app");
  EXPECT_EQ(version_text(ctx.package.version), "2.0.1");
  EXPECT_EQ(ctx.package.name, "Mirovan");
  EXPECT_EQ(ctx.package.package_name, "mirovan-app");
  EXPECT_EQ(ctx.package.authors, "you");
  // The pre-release part follows a hyphen and the build part a plus sign.
  EXPECT_EQ(version_text(SemanticVersion{1, 2, 3, "rc.1", "7"}), "1.2.3-rc.1+7");
}

TEST(AppConfig, UpdaterSectionNamesOneHttpsManifestAndAMinisignKeyFile) {
  const AppContext ctx = context();
  ASSERT_EQ(ctx.config.updater.endpoints.size(), 1u);
  const std::string& endpoint = ctx.config.updater.endpoints[0];
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string suffix = "/releases/latest.json";
  // Without this check a short endpoint would make the unsigned subtraction below wrap around, and
  // substr would throw.
  ASSERT_GT(endpoint.size(), suffix.size());
  EXPECT_EQ(endpoint.substr(endpoint.size() - suffix.size()), suffix);
  EXPECT_EQ(endpoint.find("{{"), std::string::npos);

  auto key_file = decode_base64(ctx.config.updater.pubkey);
  ASSERT_TRUE(key_file.ok());
  const std::string& text = key_file.value();
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  // The second line encodes 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  // Base64 turns them into 42 / 3 * 4 = 56 characters, and the newline makes 57.
  const std::string key_line = text.substr(first_end + 1);
  EXPECT_EQ(key_line.size(), 57u);  // "RW" + Base64 of an Ed25519 key and its id, and "\n"
  EXPECT_EQ(key_line.rfind("RW", 0), 0u);
  EXPECT_EQ(key_line.back(), '\n');
}

TEST(AppConfig, DefaultWindowIconIsTheCommittedLogoWithTransparentCorners) {
  // The context is a temporary, so the pixels must stay valid after it is gone.
  const WindowIcon icon = context().default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // Rows follow each other without padding, four bytes to a pixel: pixel(3, 16) starts at byte (16
  // * 32 + 3) * 4 = 2060, and its index 3 is alpha.
  auto pixel = [&](int x, int y) { return icon.rgba + (y * 32 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0);     // corner
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const unsigned char* inside = pixel(3, 16);  // on the square, off the glyph
  EXPECT_EQ(inside[3], 255);
  EXPECT_EQ(inside[0], 0x25);
  EXPECT_EQ(inside[1], 0x25);
  EXPECT_EQ(inside[2], 0x29);
  // The glyph's light stroke crosses the middle row somewhere.
  int light = 0;
  // Red alone decides: the square's 0x25 is below 0xc0 and does not count. At least five light
  // pixels are needed.
  for (int x = 0; x < 32; ++x) light += pixel(x, 23)[0] > 0xc0 ? 1 : 0;
  EXPECT_GT(light, 4);
}

TEST(AppConfig, PackagingIconsExistAtTheRepositoryRoot) {
  for (const char* name : {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"}) {
    std::ifstream in(std::string(MIROVAN_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::string head(8, '\0');
    // A file shorter than the 8-byte PNG signature fails the read, just as a missing one does.
    ASSERT_TRUE(in.read(head.data(), 8)) << name;
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << name;
  }
}

}  // namespace
