// The embedded-asset table and request serving, against tests/fixtures/assets/ embedded at build
// time by the same tool as the front end.
#include "app/assets.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <fstream>
#include <iterator>
#include <set>

namespace mirovan {
// Declared in mirovan itself: inside the unnamed namespace below it would be a different function,
// local to this test, and would not link.
std::span<const AssetEntry> fixture_asset_entries();
}

namespace {

using namespace mirovan;

const std::string kFixtureDir = std::string(MIROVAN_SOURCE_DIR) + "/tests/fixtures/assets/";

// Binary mode keeps line ends as they are on disk, since the bytes are compared exactly. A file
// that cannot be opened reads as empty.
std::string read_fixture(const std::string& relative) {
  std::ifstream in(kFixtureDir + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Built on the first call and shared by the tests after that, so references and entry pointers
// taken from it stay good until the process ends.
const AssetTable& fixture_table() {
  static const AssetTable table(fixture_asset_entries());
  return table;
}

TEST(AssetTable, EveryFileOfTheFolderDecodesToItsBytes) {
  const char* files[] = {"index.html",       "about.html",     "guide/index.html", "assets/app.js",
                         "assets/style.css", "logo-light.png", "logo-copy.png",    "still",
                         "icon.svg",         "favicon.ico",    "clip.webm",        "\u00fc note.txt",
                         "\ufffd.txt"};
  // The loop below finds each listed file; the equal count rules out an embedded file that is not
  // on the list.
  EXPECT_EQ(fixture_table().entries().size(), std::size(files));
  for (const char* file : files) {
    auto bytes = fixture_table().get(std::string("/") + file);
    ASSERT_TRUE(bytes.has_value()) << file;
    EXPECT_EQ(*bytes, read_fixture(file)) << file;
  }
}

TEST(AssetTable, KeysMatchExactlyAndIdenticalFilesShareOneStream) {
  EXPECT_FALSE(fixture_table().get("index.html"));   // no leading "/"
  EXPECT_FALSE(fixture_table().get("/INDEX.HTML"));  // case matters
  EXPECT_FALSE(fixture_table().get("/index.html/"));
  const AssetEntry* light = nullptr;
  const AssetEntry* copy = nullptr;
  // Holds stream addresses, not contents, so two entries count as one only when they point to the
  // same stored bytes.
  std::set<const unsigned char*> streams;
  for (const AssetEntry& entry : fixture_table().entries()) {
    if (entry.key == "/logo-light.png") light = &entry;
    if (entry.key == "/logo-copy.png") copy = &entry;
    streams.insert(entry.stream);
  }
  ASSERT_TRUE(light && copy);
  EXPECT_EQ(light->stream, copy->stream);
  // Exactly one pair shares a stream: 13 entries give 12 addresses.
  EXPECT_EQ(streams.size(), fixture_table().entries().size() - 1);
}

TEST(AssetTable, StreamsAreBrotliWithA22BitWindowAndSmallFilesMayGrow) {
  // A stream starts with its window size: 22 bits is a set bit, then 5 in three bits (RFC 7932).
  for (const AssetEntry& entry : fixture_table().entries()) {
    ASSERT_GT(entry.stream_size, 0u);
    // Bits are read from the lowest up: a 1, then 101 for 5, which makes 1011 or 0x0b, and 17 + 5
    // = 22. The mask drops the upper four bits, which say nothing about the window.
    EXPECT_EQ(entry.stream[0] & 0x0f, 0x0b) << entry.key;
  }
  // Tiny PNGs do not compress: the stored stream is longer than the file.
  for (const AssetEntry& entry : fixture_table().entries()) {
    if (entry.key == "/still") {
      EXPECT_GT(entry.stream_size, read_fixture("still").size());
    }
  }
}

TEST(AssetTable, AStreamThatDoesNotDecodeCountsAsMissing) {
  const std::string text = "<!doctype html><title>x</title>";
  // Sized for the worst case. size goes into the encoder as the room available and comes out as
  // the length written.
  std::string stream(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(stream.data())));
  // Cuts off the unused zero bytes first; otherwise the truncated copy would still be followed by
  // nothing missing and the "x" would land after padding.
  stream.resize(size);
  const std::string truncated = stream.substr(0, size - 2);
  const std::string garbage = "definitely not brotli";
  // A complete stream with one byte left over: decoding must use up the whole input, not merely
  // reach the end of the text.
  const std::string trailing = stream + "x";
  // The entries point into the four strings above, which must stay unchanged and alive for as long
  // as the table is used.
  const AssetEntry entries[] = {
      {"/good.html", reinterpret_cast<const unsigned char*>(stream.data()), stream.size()},
      {"/truncated.html", reinterpret_cast<const unsigned char*>(truncated.data()), truncated.size()},
      {"/garbage.html", reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size()},
      {"/trailing.html", reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()},
  };
  const AssetTable table(entries);
  // Shows that the encoder call and the entry layout are right, so the three failures below come
  // from the damaged bytes.
  EXPECT_EQ(table.get("/good.html"), text);
  EXPECT_FALSE(table.get("/truncated.html"));
  EXPECT_FALSE(table.get("/garbage.html"));
  EXPECT_FALSE(table.get("/trailing.html"));
  // With no decodable entry page either, a request has no answer at all.
  EXPECT_FALSE(resolve_asset_request(table, "/garbage.html"));
}

// Decodes a text of roughly 98,000 bytes, far larger than the one-line page above, and compares it
// whole.
TEST(AssetTable, ALargeFileDecodesAcrossManySteps) {
  std::string text;
  // Scatters the numbers so that the text is not one short repeated run: it begins 0,7919,5831,
  // and the sequence repeats only after 10007 numbers.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  std::string stream(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(stream.data())));
  // The buffer is not cut to length here, so the entry must carry size, not stream.size(), or the
  // padding would count as trailing bytes.
  const AssetEntry entries[] = {{"/big.txt", reinterpret_cast<const unsigned char*>(stream.data()), size}};
  EXPECT_EQ(AssetTable(entries).get("/big.txt"), text);
}

// One request path with the key of the entry that must answer it and the content type it must
// carry. served_key also fetches the expected bytes.
struct ServeCase {
  const char* request;
  const char* served_key;
  const char* content_type;
};

TEST(AssetServing, RequestPathsResolveThroughTheCandidates) {
  const ServeCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},  // one trailing "/" is dropped
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/projects/42", "/index.html", "text/html"},  // unknown paths get the entry page
      {"/assets/", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/logo%2Dlight.png", "/logo-light.png", "image/png"},  // percent-decoded before lookup
      {"/logo%2dlight.png", "/logo-light.png", "image/png"},
      {"/%C3%BC%20note.txt", "/\u00fc note.txt", "text/plain"},
      {"/%FF.txt", "/\ufffd.txt", "text/plain"},  // invalid UTF-8 reads as U+FFFD
      {"/logo%2", "/index.html", "text/html"},    // a cut-off escape stays literal
      {"//about", "/about.html", "text/html"},    // only one leading "/" is dropped, then kept
      {"/still", "/still", "image/png"},          // the signature decides, not the name
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/clip.webm", "/clip.webm", "video/webm"},
      {"/about.html//", "/index.html", "text/html"},  // two trailing "/": only one is dropped
  };
  for (const ServeCase& c : cases) {
    auto response = resolve_asset_request(fixture_table(), c.request);
    // Even an unknown path has an answer here, because the fixture's entry page stands in for it.
    ASSERT_TRUE(response.has_value()) << c.request;
    // The key is that of the entry served, not the path requested, so a fall back to the entry
    // page shows up as "/index.html".
    EXPECT_EQ(response->key, c.served_key) << c.request;
    EXPECT_EQ(response->content_type, c.content_type) << c.request;
    // Compares with a direct lookup by key, whose bytes are checked against the files on disk in
    // the first test.
    EXPECT_EQ(response->bytes, *fixture_table().get(c.served_key)) << c.request;
  }
}

TEST(AssetServing, ContentTypeFallsBackToTheExtension) {
  // These bytes carry no known signature, so the extension decides.
  EXPECT_EQ(asset_content_type("/a/b.js", "export {}"), "text/javascript");
  EXPECT_EQ(asset_content_type("/x.css", "body{}"), "text/css");
  EXPECT_EQ(asset_content_type("/page.html", "<svg>"), "image/svg+xml");  // a signature wins
  // The dot belongs to a folder, not to the last component, so there is no extension and the
  // generic type is given.
  EXPECT_EQ(asset_content_type("/v.1/readme", "text"), "application/octet-stream");
  // An XML declaration and a line break before the root element do not change the result.
  EXPECT_EQ(asset_content_type("/logo.svg", "<?xml version=\"1.0\"?>\n<svg/>"), "image/svg+xml");
}

}  // namespace
