/*
 * Checks random version 4 ids, ids handed out in ascending order, and the formatter that turns 16
 * bytes into UUID text. Uniqueness is tested by collecting ids in a set and comparing its size
 * with the number drawn, in one thread, across threads and across a fork. A shared shape check
 * covers the layout of ids from both sources.
 */
#include "shared/ids.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

namespace mirovan {
namespace {

// The text has groups of 8-4-4-4-12 digits, so index 14 is the version digit and index 19 holds
// the variant bits. A failed size check leaves only this helper, before any index is used; the
// calling test goes on.
void expect_uuid_v4_shape(const std::string& id) {
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(NewId, IsALowerCaseVersion4UuidAndNeverRepeats) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_id();
    expect_uuid_v4_shape(id);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(NewId, ThreadsNeverHandOutTheSameId) {
  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  // The outer vector keeps its four elements while threads run, so the captured references stay
  // valid and no two threads write to the same list.
  for (auto& out : drawn) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 600; ++i) out.push_back(new_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& out : drawn) ids.insert(out.begin(), out.end());
  EXPECT_EQ(ids.size(), 2400u);
}

TEST(NewId, AForkedChildDrawsIdsItsParentDoesNot) {
  (void)new_id();  // the parent holds random bytes not yet handed out
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never returns into the test runner. Its 288 bytes fit in
  // the pipe without waiting for the parent.
  if (child == 0) {
    std::string ids;
    for (int i = 0; i < 8; ++i) ids += new_id();
    const bool written = ::write(pipe_fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string from_child(8 * 36, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked. The parent has closed its own write end, so a child
  // that dies early gives end of file here instead of a hang.
  while (got < from_child.size()) {
    const ssize_t n = ::read(pipe_fds[0], from_child.data() + got, from_child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, from_child.size());
  std::set<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.insert(new_id());
  for (std::size_t i = 0; i < 8; ++i) ids.insert(from_child.substr(i * 36, 36));
  EXPECT_EQ(ids.size(), 16u);
}

TEST(AscendingIds, HandsOutDistinctVersion4IdsInStrictlyAscendingOrder) {
  // Within one block, at a block's edge, and over many blocks with a short last one.
  for (std::size_t count : {std::size_t{1}, std::size_t{5}, AscendingIds::kBlock, AscendingIds::kBlock + 1,
                            7 * AscendingIds::kBlock + 123}) {
    AscendingIds ids(count);
    // The empty string sorts before any id, so the first comparison holds too.
    std::string previous;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string id = ids.next();
      expect_uuid_v4_shape(id);
      ASSERT_LT(previous, id) << "id " << i << " of " << count;
      previous = id;
    }
  }
}

TEST(AscendingIds, IdsOfManyBlocksSpreadOverTheWholeSpace) {
  // Each block draws from its own slice of the space, so a long run is not bunched at its start.
  const std::size_t count = 64 * AscendingIds::kBlock;
  AscendingIds ids(count);
  // 64 blocks over 16 possible leading digits leave about four blocks per digit if the slices are
  // even.
  std::set<char> first_digits;
  for (std::size_t i = 0; i < count; ++i) first_digits.insert(ids.next()[0]);
  EXPECT_EQ(first_digits.size(), 16u);
}

TEST(AscendingIds, AnIdBeyondTheCountIsAFreshRandomId) {
  AscendingIds ids(2);
  const std::string a = ids.next();
  const std::string b = ids.next();
  const std::string c = ids.next();
  expect_uuid_v4_shape(c);
  EXPECT_TRUE(c != a && c != b);
}

TEST(FormatUuidV4, SetsVersionAndVariantBitsOverAnyBytes) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
  // Byte 6 turns from 0x66 into 0x46 for the version; byte 8 stays 0x88, as its top bits are
  // already 10.
  const std::array<std::uint8_t, 16> counting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(format_uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace mirovan
