#include "shared/near_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mirovan {
namespace {

struct TextOf {
  const std::vector<std::string>* texts;
  std::string_view operator()(std::size_t at) const { return (*texts)[at]; }
};

std::optional<std::size_t> scanned(const std::vector<std::string>& texts, std::string_view wanted) {
  const auto found = std::find(texts.begin(), texts.end(), wanted);
  if (found == texts.end()) return std::nullopt;
  return static_cast<std::size_t>(found - texts.begin());
}

// Every answer is the true position, whatever the guess: the neighbours, the scans and the
// index that follows them must agree.
TEST(NearLookup, AnswersTheTruePositionForAnyGuessBeforeAndAfterItBuildsAnIndex) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("t" + std::to_string(i * 7 % 40));
  struct Question {
    std::string wanted;
    std::size_t near;
  };
  std::vector<Question> questions;
  for (std::size_t i = 0; i < texts.size(); ++i) questions.push_back({texts[i], i});       // in place
  for (std::size_t i = 0; i < texts.size(); ++i) questions.push_back({texts[i], i + 1});   // one after
  for (std::size_t i = 1; i < texts.size(); ++i) questions.push_back({texts[i], i - 1});   // one before
  for (std::size_t i = 0; i < texts.size(); ++i) questions.push_back({texts[39 - i], i});  // far: scans, then the index
  questions.push_back({"absent", 0});
  questions.push_back({"", 39});
  questions.push_back({"t1", static_cast<std::size_t>(-1)});  // a guess before the first position
  questions.push_back({"t1", 1000});                          // and one past the end

  const NearLookup<TextOf> lookup(texts.size(), TextOf{&texts});
  for (const Question& q : questions) {
    EXPECT_EQ(lookup.find(q.wanted, q.near), scanned(texts, q.wanted)) << q.wanted << " near " << q.near;
  }
}

TEST(NearLookup, AnEmptyListFindsNothing) {
  const std::vector<std::string> texts;
  const NearLookup<TextOf> lookup(0, TextOf{&texts});
  for (int i = 0; i < 20; ++i) EXPECT_EQ(lookup.find("x", 0), std::nullopt);
}

}  // namespace
}  // namespace mirovan
