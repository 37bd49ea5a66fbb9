#include "monitoring/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>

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
#define MV_WORD_BOUNDARY "(?:(?<=" MV_WORD ")(?!" MV_WORD ")|(?<!" MV_WORD ")(?=" MV_WORD "))"

// A bare secret name (PASSWORD=..., token=...) is masked too, not only prefixed ones.
constexpr std::string_view kSecretPattern =
    "(?i)" MV_WORD_START "((?:[A-Z][A-Z0-9_]*)?(?:KEY|SECRET|TOKEN|PASSWORD|PASS|DSN))[" MV_WS "]*=[" MV_WS "]*([^" MV_WS ",;]+)";
constexpr std::string_view kDsnPattern = "https://[^@" MV_WS "]+@[^" MV_WS "]+" MV_WORD_BOUNDARY;
constexpr std::string_view kPathPattern = "(?i)" MV_WORD_START "[A-Z]:\\\\[^" MV_WS ",;]+";
#undef MV_WORD_BOUNDARY
#undef MV_WORD_START
#undef MV_WORD
#undef MV_WS

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code compile(std::string_view pattern, std::string_view what) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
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
  static const Code code = compile(kDsnPattern, "valid DSN regex");
  return code.get();
}
const pcre2_code* path_regex() {
  static const Code code = compile(kPathPattern, "valid path regex");
  return code.get();
}

// Every match replaced, left to right; none when nothing matches, so the caller keeps its input.
// `gave_up` is set when the matcher stopped early (its match or heap limit on a huge text): the
// text was then not fully searched and must not be sent as it is.
std::optional<std::string> replace_all(const pcre2_code* code, std::string_view input, std::string_view replacement,
                                       bool& gave_up) {
  std::unique_ptr<pcre2_match_data, MatchDataFree> match(pcre2_match_data_create_from_pattern(code, nullptr));
  const auto subject = reinterpret_cast<PCRE2_SPTR>(input.data());
  if (const int rc = pcre2_match(code, subject, input.size(), 0, 0, match.get(), nullptr); rc < 0) {
    gave_up = rc != PCRE2_ERROR_NOMATCH;
    return std::nullopt;
  }

  const auto repl = reinterpret_cast<PCRE2_SPTR>(replacement.data());
  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string out(input.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(code, subject, input.size(), 0, options, match.get(), nullptr, repl,
                              replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');  // `length` now holds the size needed, terminator included
  }
  gave_up = true;
  return std::nullopt;
}

void redact_in_place(nlohmann::json& field) {
  if (field.is_string()) field = redact_text(field.get_ref<const std::string&>());
}

}  // namespace

std::string redact_text(std::string_view text) {
  // The patterns run in UTF mode, which refuses malformed input; such bytes become U+FFFD first.
  std::optional<std::string> repaired;
  if (!is_valid_utf8(text)) text = *(repaired = to_valid_utf8(text));

  std::optional<std::string> current;
  bool gave_up = false;
  auto pass = [&](const pcre2_code* code, std::string_view replacement) {
    if (gave_up) return;
    std::string_view input = current ? std::string_view(*current) : text;
    if (auto replaced = replace_all(code, input, replacement, gave_up)) current = std::move(replaced);
  };
  pass(secret_redaction_regex(), "$1=[REDACTED]");
  pass(dsn_regex(), "[REDACTED_DSN]");
  pass(path_regex(), "[REDACTED_PATH]");
  if (gave_up) return "[REDACTED]";
  return current ? std::move(*current) : std::string(text);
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
