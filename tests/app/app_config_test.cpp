/*
 * Checks what build_context puts into the app's configuration: the updater section, the window
 * icon and the list of packaging icons, besides the text form of a version. The context is built
 * from an empty asset table, so no embedded front end is needed. The icon files are read from the
 * source tree and checked through their headers and directories, byte by byte, with no image
 * decoder.
 */
#include "app/app_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/base64.hpp"

namespace {

using namespace mirovan;

AppContext context() { return build_context(AssetTable({})); }

TEST(AppConfig, AVersionIsWrittenWithItsPreReleaseAndBuild) {
  EXPECT_EQ(version_text(SemanticVersion{1, 2, 3, "rc.1", "7"}), "1.2.3-rc.1+7");
  EXPECT_EQ(version_text(SemanticVersion{2, 0, 1, "", ""}), "2.0.1");
}

TEST(AppConfig, UpdaterSectionNamesOneHttpsManifestAndAMinisignKeyFile) {
  const AppContext ctx = context();
  ASSERT_EQ(ctx.config.updater.endpoints.size(), 1u);
  const std::string& endpoint = ctx.config.updater.endpoints[0];
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string suffix = "/releases/latest.json";
  // Must hold before the subtraction below, which would wrap around for an endpoint shorter than
  // the suffix.
  ASSERT_GT(endpoint.size(), suffix.size());
  EXPECT_EQ(endpoint.substr(endpoint.size() - suffix.size()), suffix);
  EXPECT_EQ(endpoint.find("{{"), std::string::npos);

  // The configured key is the Base64 of a whole two-line text: a comment line, then the key line,
  // which is Base64 again.
  auto key_file = decode_base64(ctx.config.updater.pubkey);
  ASSERT_TRUE(key_file.ok());
  const std::string& text = key_file.value();
  const std::size_t first_end = text.find('\n');
  // Without a newline, first_end + 1 would wrap to 0 and the comment would be taken for the key
  // line.
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  const std::string key_line = text.substr(first_end + 1);
  // The 56 characters before the newline carry 42 bytes: 2 for the algorithm, 8 for the key id and
  // 32 for the key.
  EXPECT_EQ(key_line.size(), 57u);  // "RW" + Base64 of an Ed25519 key and its id, and "\n"
  EXPECT_EQ(key_line.rfind("RW", 0), 0u);
  EXPECT_EQ(key_line.back(), '\n');
}

TEST(AppConfig, DefaultWindowIconIsTheCommittedLogoWithTransparentCorners) {
  const WindowIcon icon = context().default_window_icon;
  // The pixel lambda below counts on 32 pixels a row, so a wrong size must end the test here.
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // Four bytes a pixel, row by row, with alpha last: pixel(3, 16) starts at byte (16 * 32 + 3) * 4
  // = 2060.
  auto pixel = [&](int x, int y) { return icon.rgba + (y * 32 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // corner
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const unsigned char* inside = pixel(3, 16);  // on the square, off the glyph
  EXPECT_EQ(inside[3], 255);
  EXPECT_EQ(inside[0], 0x25);
  EXPECT_EQ(inside[1], 0x25);
  EXPECT_EQ(inside[2], 0x29);
  // The glyph's light stroke crosses the middle row somewhere.
  int light = 0;
  // Counts the pixels of row 23 whose red byte is above 0xc0. The square's own red is 0x25, so
  // only lighter pixels count, and at least five are needed.
  for (int x = 0; x < 32; ++x) light += pixel(x, 23)[0] > 0xc0 ? 1 : 0;
  EXPECT_GT(light, 4);
}

TEST(AppConfig, TheFivePackagingIconsAreNamedInOrderAndExistInTheirFormats) {
  const AppContext ctx = context();
  ASSERT_EQ(ctx.config.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  // A file that cannot be opened reads as an empty string, so it fails at the size checks that
  // follow each read.
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(MIROVAN_SOURCE_DIR) + "/" + name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  // Big-endian, as PNG and ICNS store numbers: 00 00 01 00 gives 256. The cast to unsigned char
  // keeps a byte of 0x80 or more from being sign-extended.
  auto be32 = [](const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  const std::pair<const char*, std::uint32_t> pngs[] = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [name, size] : pngs) {
    const std::string bytes = read(name);
    // 8 bytes of signature, 4 of chunk length, 4 of chunk type, then width at 16 and height at 20
    // make 24.
    ASSERT_GE(bytes.size(), 24u) << name;
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    EXPECT_EQ(be32(bytes, 16), size) << name;  // IHDR width
    EXPECT_EQ(be32(bytes, 20), size) << name;  // IHDR height
  }

  // icon.icns: "icns", the file length, then typed PNG entries that add up to it.
  const std::string icns = read("icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::size_t at = 8, entries = 0;
  while (at + 8 <= icns.size()) {
    const std::uint32_t length = be32(icns, at + 4);
    // An entry's length includes its own 8-byte header, so 16 leaves room for the PNG signature.
    // It also keeps the loop moving, as a length of 0 would never advance.
    ASSERT_GE(length, 16u);
    EXPECT_EQ(icns.substr(at + 8, 8), "\x89PNG\r\n\x1a\n") << icns.substr(at, 4);
    at += length;
    ++entries;
  }
  // An entry that runs past the end, or a remainder of fewer than 8 bytes, leaves the two unequal.
  EXPECT_EQ(at, icns.size());
  EXPECT_GE(entries, 1u);

  // icon.ico: reserved 0, type 1, a non-zero image count, and PNG images where the directory says.
  const std::string ico = read("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // The explicit length 4 is needed because the text begins with a zero byte, where a plain
  // literal would end.
  EXPECT_EQ(ico.substr(0, 4), std::string("\x00\x00\x01\x00", 4));
  const std::size_t count = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
  ASSERT_GE(count, 1u);
  // The header takes 6 bytes and each directory entry 16, so two images need at least 38 bytes
  // before the entries are read.
  ASSERT_GE(ico.size(), 6 + 16 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view entry(ico.data() + 6 + 16 * i, 16);
    auto le32 = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(entry[k])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(entry[k + 1])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(entry[k + 2])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(entry[k + 3])) << 24;
    };
    const std::uint32_t size = le32(8), offset = le32(12);
    ASSERT_LE(offset + size, ico.size()) << i;
    EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n") << i;
  }
}

}  // namespace
