#include "lib/page_form.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace mirovan {
namespace {

// Commands whose reply is a ProjectDetail, and those whose reply holds one as "detail".
constexpr std::array<std::string_view, 11> kDetailReplies = {
    "get_project_detail",
    "import_project",
    "update_env_value",
    "add_env_entry",
    "delete_env_entry",
    "reorder_env_entries",
    "write_env_file",
    "add_missing_keys_from_example",
    "create_env_file_from_example",
    "create_env_file_from_existing",
    "export_redacted_env_file",
};
constexpr std::array<std::string_view, 2> kImportResultReplies = {"create_workspace_and_import", "import_target"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view command) {
  for (std::string_view name : names) {
    if (name == command) return true;
  }
  return false;
}

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
};

// Walks JSON text as the core's writer produced it, without decoding it: a value is found by
// its extent alone. Any byte out of place ends the walk (`ok` false), and the caller then
// leaves the text as it was.
class Walker {
 public:
  explicit Walker(std::string_view text) : s_(text) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return i_; }
  void seek(std::size_t at) { i_ = at; }

  // Past blanks; true when the next byte is `c`, which is then taken.
  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!take(c)) ok_ = false;
  }

  // A string's bytes between its quotes, escapes left as written.
  std::string_view string() {
    skip_space();
    if (!ok_ || i_ >= s_.size() || s_[i_] != '"') return fail();
    const std::size_t start = ++i_;
    for (;;) {
      const void* quote = std::memchr(s_.data() + i_, '"', s_.size() - i_);
      if (quote == nullptr) return fail();
      const std::size_t q = static_cast<const char*>(quote) - s_.data();
      std::size_t backslashes = 0;
      while (q - backslashes > start && s_[q - backslashes - 1] == '\\') ++backslashes;
      i_ = q + 1;
      if (backslashes % 2 == 0) return s_.substr(start, q - start);
    }
  }

  // The extent of the next value.
  Span value() {
    skip_space();
    Span span{i_, i_};
    if (!ok_ || i_ >= s_.size()) {
      fail();
      return span;
    }
    const char c = s_[i_];
    if (c == '"') {
      string();
    } else if (c == '{' || c == '[') {
      skip_nested();
    } else {
      while (i_ < s_.size() && std::strchr(",:}] \t\r\n[{\"", s_[i_]) == nullptr) ++i_;
      if (i_ == span.begin) fail();
    }
    span.end = i_;
    return span;
  }

  // Walks the members of the object that starts here: `member(name)` must take the member's
  // value (with value() or its own walk) and return false to stop.
  template <class F>
  void members(F member) {
    expect('{');
    if (!ok_ || take('}')) return;
    do {
      const std::string_view name = string();
      expect(':');
      if (!ok_ || !member(name) || !ok_) return;
    } while (take(','));
    expect('}');
  }

  // Nothing but blanks is left.
  bool at_end() {
    skip_space();
    return i_ == s_.size();
  }

  bool fail_walk() {
    ok_ = false;
    return false;
  }

 private:
  std::string_view fail() {
    ok_ = false;
    return {};
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // An object or array, by counting brackets outside strings.
  void skip_nested() {
    std::size_t depth = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        string();
        if (!ok_) return;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return;
      }
    }
    fail();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool ok_ = true;
};

struct CutFindings {
  Span list;         // where the full list stands
  std::string kept;  // a JSON array
  std::size_t count = 0;
};

// Takes the findings list that starts here: the first kPageFindingsPerSeverity findings of each
// severity (told apart by its text as written), in their order.
void cut_findings(Walker& walk, std::string_view text, CutFindings& cut) {
  walk.expect('[');
  cut.list.begin = walk.at() - 1;
  cut.kept = "[";
  std::vector<std::pair<std::string_view, std::size_t>> seen;  // severity, findings kept
  if (walk.ok() && !walk.take(']')) {
    do {
      const std::size_t start = walk.at();
      std::string_view severity;
      walk.members([&](std::string_view name) {
        const Span value = walk.value();
        if (name == "severity") severity = text.substr(value.begin, value.end - value.begin);
        return true;
      });
      if (!walk.ok()) return;
      ++cut.count;
      auto group = seen.begin();
      while (group != seen.end() && group->first != severity) ++group;
      if (group == seen.end()) group = seen.insert(seen.end(), {severity, 0});
      if (group->second == kPageFindingsPerSeverity) continue;
      ++group->second;
      if (cut.kept.size() > 1) cut.kept += ',';
      cut.kept += text.substr(start, walk.at() - start);
    } while (walk.take(','));
    walk.expect(']');
  }
  cut.kept += ']';
  cut.list.end = walk.at();
}

// Takes the detail object that starts here, cutting its "health" list; a second one fails.
void cut_detail(Walker& walk, std::string_view text, std::optional<CutFindings>& cut) {
  walk.members([&](std::string_view name) {
    if (name != "health") {
      walk.value();
      return true;
    }
    if (cut) return walk.fail_walk();
    cut_findings(walk, text, cut.emplace());
    return true;
  });
}

}  // namespace

std::string page_form_reply(std::string_view command, std::string json) {
  const bool import_result = listed(kImportResultReplies, command);
  if (!import_result && !listed(kDetailReplies, command)) return json;
  const std::string_view text(json);
  Walker walk(text);
  std::optional<CutFindings> cut;
  if (import_result) {
    bool detail_seen = false;
    walk.members([&](std::string_view name) {
      if (name != "detail") {
        walk.value();
        return true;
      }
      if (detail_seen) return walk.fail_walk();
      detail_seen = true;
      cut_detail(walk, text, cut);
      return true;
    });
  } else {
    cut_detail(walk, text, cut);
  }
  if (!walk.ok() || !walk.at_end() || !cut) return json;

  std::string out;
  const std::string count = std::to_string(cut->count);
  out.reserve(text.size() - (cut->list.end - cut->list.begin) + cut->kept.size() + count.size() + 16);
  out.append(text.substr(0, cut->list.begin));
  out.append(cut->kept);
  out.append(",\"health_count\":").append(count);
  out.append(text.substr(cut->list.end));
  return out;
}

}  // namespace mirovan
