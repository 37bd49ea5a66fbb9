#include "monitoring/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "monitoring/panic.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

// Unicode White_Space, spelled out: PCRE2's own \s also takes U+180E, which is not white space,
// and would end a masked value early.
#define MV_WS "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// Unicode word characters (letters and other alphabetics, marks, decimal digits, connectors, the
// two join controls). PCRE2's own \w takes every number (fractions, circled digits) and no marks,
// so with its \b a circled digit just before "API_KEY=..." would leave the value unmasked.
#define MV_WORD "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]"
// Each pattern's leading boundary comes before a letter, so there it only means "no word
// character before".
#define MV_WORD_START "(?<!" MV_WORD ")"

// The page's scrubber (frontend/src/monitoring/scrub.ts) holds the same patterns; the cases in
// tests/fixtures/scrub_cases.json hold both to the same results.
//
// Every pattern is linear in the text: no quantifier can be retried from many start positions
// over the same stretch of text.

// A bare secret name (PASSWORD=..., token=...) is masked too, not only prefixed ones.
constexpr std::string_view kSecretPattern =
    "(?i)" MV_WORD_START "((?:[A-Z][A-Z0-9_]*)?(?:KEY|SECRET|TOKEN|PASSWORD|PASS|DSN))[" MV_WS "]*=[" MV_WS "]*[^" MV_WS
    ",;]+";
// Group 1: a URL of any scheme (postgres://, redis://, mongodb+srv://, http://) with user
// information, up to the last word character before white space. The scheme starts where no
// scheme character stands before it, so a run of letters is read once, not from each of its
// letters. The other two branches only step over a URL that is not one (no "@", or nothing after
// it that ends a word), so that no later start inside it searches the same text again.
constexpr std::string_view kDsnPattern =
    "(?<![A-Za-z0-9+.\\-])[A-Za-z][A-Za-z0-9+.\\-]*+://"
    "(?:([^@" MV_WS "]+@[^" MV_WS "]*" MV_WORD ")|[^@" MV_WS "]+@[^" MV_WS "]*|[^@" MV_WS "]*+(?!@))";
// Drive-letter paths, file URLs and home folders (/home/<name>, /Users/<name>, /root, ~/, and the
// running user's own wherever it lies), each up to white space, "," or ";" (a file URL up to white
// space or ")"). A home folder is followed by "/", white space, ",", ";", ":" or the end.
constexpr std::string_view kPathPattern = "(?i)file:///[^" MV_WS
                                          ")]+"
                                          "|" MV_WORD_START "[A-Z]:\\\\[^" MV_WS
                                          ",;]+"
                                          "|/(?:home|Users)/[^" MV_WS
                                          ",;]+"
                                          "|/root(?![^/" MV_WS ",;:])[^" MV_WS
                                          ",;]*"
                                          "|~/[^" MV_WS ",;]*";
constexpr std::string_view kAfterHomePattern = "(?![^/" MV_WS ",;:])[^" MV_WS ",;]*";
#undef MV_WORD_START
#undef MV_WORD
#undef MV_WS

// Past this many bytes only the head of a text, cut after a white space so that no secret, URL or
// path is split, is scrubbed; the rest is masked. It bounds the work of a report and keeps it
// within what the service accepts.
constexpr std::size_t kScrubbedTextLimit = 16 * 1024;
constexpr std::string_view kMasked = "[REDACTED]";

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code compile(std::string_view pattern, std::string_view what, uint32_t options = 0) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | options, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    fatal(std::string(what) + ": " + reinterpret_cast<const char*>(buffer) + " at offset " + std::to_string(offset));
  }
  return Code(code);
}

// Function-local statics: compiled once, at first use, safely when several threads race.
const pcre2_code* secret_redaction_regex() {
  static const Code code = compile(kSecretPattern, "valid secret redaction regex");
  return code.get();
}
const pcre2_code* dsn_regex() {
  // Without start optimisation: to find a first letter that has two cases, the matcher searches
  // the rest of the text for each case anew at every call, so a text of many URLs took time
  // quadratic in its length.
  static const Code code = compile(kDsnPattern, "valid DSN regex", PCRE2_NO_START_OPTIMIZE);
  return code.get();
}
// A home folder as a pattern: every ASCII character that is not a letter or digit escaped.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && !std::isalnum(byte)) out += '\\';
    out += c;
  }
  return out;
}

// An absolute folder other than "/" itself, without its trailing slashes; none otherwise.
std::optional<std::string> usable_home(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (!folder.starts_with('/') || folder == "/" || !is_valid_utf8(folder)) return std::nullopt;
  return std::string(folder);
}

std::string path_pattern(const std::vector<std::string>& homes) {
  std::string pattern(kPathPattern);
  for (const std::string& folder : homes) {
    const std::optional<std::string> home = usable_home(folder);
    if (!home) continue;
    pattern += "|";
    pattern += literal_pattern(*home);
    pattern += kAfterHomePattern;
  }
  return pattern;
}

// $HOME, and the account database's home folder: either may name where the user's files lie
// (a home under /srv or /var/home, say).
std::vector<std::string> running_user_homes() {
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME")) homes.emplace_back(home);
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    homes.emplace_back(found->pw_dir);
  }
  return homes;
}

const pcre2_code* path_regex() {
  static const Code code = compile(path_pattern(running_user_homes()), "valid path regex");
  return code.get();
}

enum class Replacement { SecretName, Dsn, Path };

// What one match becomes.
void append_replacement(std::string& out, std::string_view input, const PCRE2_SIZE* ovector, Replacement how) {
  switch (how) {
    case Replacement::SecretName:
      out.append(input.substr(ovector[2], ovector[3] - ovector[2]));
      out += "=[REDACTED]";
      return;
    case Replacement::Dsn: out += "[REDACTED_DSN]"; return;
    case Replacement::Path: out += "[REDACTED_PATH]"; return;
  }
}

// No pattern matches empty text; should one ever, the search goes on after one whole character.
std::size_t next_character(std::string_view input, std::size_t at) {
  std::size_t next = at + 1;
  while (next < input.size() && (static_cast<unsigned char>(input[next]) & 0xC0) == 0x80) ++next;
  return next;
}

// Every match replaced, left to right; none when nothing was replaced, so the caller keeps its
// input. `gave_up` is set when the matcher stopped early (its match or heap limit): the text was
// then not fully searched and must not be sent as it is. The input is valid UTF-8.
std::optional<std::string> replace_all(const pcre2_code* code, std::string_view input, Replacement how, bool& gave_up) {
  std::unique_ptr<pcre2_match_data, MatchDataFree> match(pcre2_match_data_create_from_pattern(code, nullptr));
  const auto subject = reinterpret_cast<PCRE2_SPTR>(input.data());
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  std::size_t start = 0;
  while (start <= input.size()) {
    const int rc = pcre2_match(code, subject, input.size(), start, PCRE2_NO_UTF_CHECK, match.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      gave_up = true;
      return std::nullopt;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
    const std::size_t begin = ovector[0];
    const std::size_t end = ovector[1];
    // A DSN match without group 1 only steps over a URL that holds no user information.
    if (how != Replacement::Dsn || ovector[2] != PCRE2_UNSET) {
      out.append(input.substr(copied, begin - copied));
      append_replacement(out, input, ovector, how);
      copied = end;
      replaced = true;
    }
    start = end > begin ? end : next_character(input, end);
  }
  if (!replaced) return std::nullopt;
  out.append(input.substr(copied));
  return out;
}

void redact_in_place(nlohmann::json& field) {
  if (field.is_string()) field = redact_text(field.get_ref<const std::string&>());
}

// The part of an over-long text that is scrubbed: up to and with its last ASCII white space
// within the limit, or nothing when there is none.
std::string_view head_within_limit(std::string_view text) {
  const std::size_t cut = text.find_last_of(" \t\n\v\f\r", kScrubbedTextLimit - 1);
  return cut == std::string_view::npos ? std::string_view() : text.substr(0, cut + 1);
}

std::string redact_bounded(std::string_view text, const pcre2_code* paths) {
  // The patterns run in UTF mode, which refuses malformed input; such bytes become U+FFFD first.
  std::optional<std::string> repaired;
  if (!is_valid_utf8(text)) text = *(repaired = to_valid_utf8(text));

  std::optional<std::string> current;
  bool gave_up = false;
  auto pass = [&](const pcre2_code* code, Replacement how) {
    if (gave_up) return;
    std::string_view input = current ? std::string_view(*current) : text;
    if (auto replaced = replace_all(code, input, how, gave_up)) current = std::move(replaced);
  };
  pass(secret_redaction_regex(), Replacement::SecretName);
  pass(dsn_regex(), Replacement::Dsn);
  pass(paths, Replacement::Path);
  if (gave_up) return std::string(kMasked);
  return current ? std::move(*current) : std::string(text);
}

std::string redact_with_paths(std::string_view text, const pcre2_code* paths) {
  if (text.size() <= kScrubbedTextLimit) return redact_bounded(text, paths);
  const std::string_view head = head_within_limit(text);
  if (head.empty()) return std::string(kMasked);
  std::string out = redact_bounded(head, paths);
  if (out == kMasked) return out;
  out += kMasked;
  return out;
}

}  // namespace

std::string redact_text(std::string_view text) { return redact_with_paths(text, path_regex()); }

std::string redact_text_with_homes(std::string_view text, const std::vector<std::string>& homes) {
  const Code paths = compile(path_pattern(homes), "valid path regex");
  return redact_with_paths(text, paths.get());
}

Event redact_event(Event event) {
  if (!event.is_object()) event = Event::object();
  if (auto it = event.find("message"); it != event.end()) redact_in_place(*it);
  if (auto exception = event.find("exception"); exception != event.end() && exception->is_object()) {
    if (auto values = exception->find("values"); values != exception->end() && values->is_array()) {
      for (auto& entry : *values) {
        if (!entry.is_object()) continue;
        if (auto value = entry.find("value"); value != entry.end()) redact_in_place(*value);
      }
    }
  }
  event.erase("user");
  event.erase("request");
  event["extra"] = Event::object();
  if (!event.contains("tags") || !event["tags"].is_object()) event["tags"] = Event::object();
  event["tags"]["platform"] = "native";
  return event;
}

}  // namespace mirovan
