/*
 * Runs edits of a project's .env through the command dispatcher and judges each by what three
 * parsers read from the text before and after it. run_edit writes the file, imports the folder,
 * sends one command and records the outcome, together with the texts such an edit could have
 * written. judge_edits takes a batch of outcomes, has the dotenv readers read all their texts in
 * one call, and holds each outcome to rule_break. The checks are mostly non-fatal gtest
 * expectations, so one broken edit is reported and the rest are still judged.
 */
#include "modules/variables/reading_rule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "modules/variables/edit_lines.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"

namespace mirovan::testing {

// The arguments are dumped and parsed again because the handlers take a JsonDocument, not an
// nlohmann value. A command without a reply becomes a failed CommandReply, so callers have only
// `ok` to test.
CommandReply Core::call(const std::string& command, const nlohmann::json& args) {
  DispatchContext context{&registry_, {}};
  auto reply =
      invoke_handler(context, command, InvokePayload(JsonDocument::parse(args.dump(), JsonMode::Value).value()));
  if (!reply) return CommandReply::failure("no command " + command);
  return std::move(*reply);
}

// Gives the first entry with that key. `file` is const, so a lookup adds no member: it must
// already be a file object that holds `entries`.
std::string entry_id(const nlohmann::json& file, const std::string& key) {
  for (const nlohmann::json& entry : file["entries"]) {
    if (entry["key_name"] == key) return entry["id"];
  }
  return {};
}

// Assigning by key lets a later line replace an earlier one: "A=1\nA=2" leaves A as 2. The loop
// runs over a member of the temporary parse result, which keeps that result alive until the loop
// ends; the strings are copied because the map outlives it.
DotenvValues own_reading(const std::string& text) {
  DotenvValues values;
  for (const ParsedEntry& entry : parse_env_text(text).entries) {
    values[std::string(entry.key)] = std::string(entry.value);
  }
  return values;
}

Readings readings_of(const std::string& text, const DotenvValues& node, const DotenvValues& python) {
  return {own_reading(text), node, python, reads_across_lines(parse_env_text(text))};
}

namespace {

using Read = std::optional<std::optional<std::string>>;  // none: the key is not read

// The outer optional says whether the key is there, the inner one whether it has a value. A key
// stored without a value therefore comes back as a set outer optional holding none, which differs
// from a key that is not there.
Read read_of(const DotenvValues& values, const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// The brackets keep an empty value visible: it shows as [], apart from a missing key and from a
// key without a value.
std::string shown(const Read& read) {
  if (!read) return "nothing";
  return *read ? "[" + **read + "]" : "a key without a value";
}

// Stops at the first written key that reads otherwise. A key written as none must be gone
// altogether: if the reader still finds it without a value, the outer optional is set and the
// comparison fails.
std::optional<std::string> written_break(const char* reader, const DotenvValues& after, const WrittenValues& written) {
  for (const auto& [key, value] : written) {
    const Read read = read_of(after, key);
    const Read expected = value ? Read(std::optional<std::string>(*value)) : Read();
    if (read != expected) return std::string(reader) + " reads " + key + " as " + shown(read);
  }
  return std::nullopt;
}

}  // namespace

// Mirovan's own reading is checked first, then Node's dotenv, then python-dotenv, and the first
// break found is the one returned. A key in `written` is compared with what was written, and the
// later loops pass over it.
std::optional<std::string> rule_break(const Readings& before, const Readings& after, const WrittenValues& written) {
  if (auto broken = written_break("Mirovan", after.mirovan, written)) return broken;
  // This loop walks the keys read before, so it finds lost and changed keys but not new ones. New
  // ones are looked for below, and just where a text was read across lines.
  for (const auto& [key, value] : before.mirovan) {
    if (!written.contains(key) && read_of(after.mirovan, key) != Read(value)) {
      return "Mirovan reads " + key + " as " + shown(read_of(after.mirovan, key));
    }
  }
  if (before.across || after.across) {
    for (const auto& [key, value] : after.mirovan) {
      if (!written.contains(key) && !before.mirovan.contains(key))
        return "Mirovan reads " + key + ", which no row holds";
    }
  }
  // Pointers, so that the four maps are not copied for each judgement.
  const std::pair<const char*, std::pair<const DotenvValues*, const DotenvValues*>> readers[] = {
      {"Node's dotenv", {&before.node, &after.node}}, {"python-dotenv", {&before.python, &after.python}}};
  for (const auto& [name, pair] : readers) {
    const auto& [was, now] = pair;
    if (auto broken = written_break(name, *now, written)) return broken;
    // The keys of both readings are joined, so that a key the reader loses and a key it gains are
    // both compared.
    std::set<std::string> keys;
    for (const auto& [key, value] : *was) keys.insert(key);
    for (const auto& [key, value] : *now) keys.insert(key);
    for (const std::string& key : keys) {
      if (written.contains(key)) continue;
      // A key that begins with a byte order mark is the first key misread.
      if (key.starts_with("\xEF\xBB\xBF")) continue;
      const Read own = read_of(before.mirovan, key);
      // A key is guarded where the reader agreed with Mirovan, or where Mirovan does not read it
      // but the reader did. If both read A as 1, A must stay 1; if Mirovan reads 1 and the reader
      // 2, A may change. A key that neither read before is unguarded, so a reader may gain it.
      const bool guarded = own ? read_of(*was, key) == own : was->contains(key);
      if (guarded && read_of(*now, key) != read_of(*was, key)) {
        return std::string(name) + " reads " + key + " as " + shown(read_of(*now, key)) + " where it read " +
               shown(read_of(*was, key));
      }
    }
  }
  return std::nullopt;
}

namespace {

using Json = nlohmann::json;

// The lines that an edit of `key` rewrites: the last entry that defines it, which a scan stores.
std::optional<EntryLines> key_lines(const std::string& text, const std::string& key) {
  // No break on a match, so the last definition wins. Line numbers count from one and EntryLines
  // from zero: in "A=1\nB=2\nA=3" the entry for A is index 2, one line long.
  std::optional<EntryLines> lines;
  for (const ParsedEntry& entry : parse_env_text(text).entries) {
    if (entry.key == key) lines = EntryLines{entry.line_number - 1, entry.line_count};
  }
  return lines;
}

// The texts an edit may write, made by the line functions the commands use.
std::vector<std::string> candidate_texts(const std::string& before, const FileEdit& edit,
                                         const std::vector<std::string>& keys, const std::string& value) {
  std::vector<std::string> texts;
  const EditLines lines(before);
  switch (edit.kind) {
    case EditKind::Update:
    case EditKind::WriteBack:
    case EditKind::Add:
    case EditKind::AddMissing: {
      // An update or a write back rewrites an entry in place, and that entry's present text goes
      // into the forms of its new line. An added key has no entry yet, so its line is appended.
      const std::optional<EntryLines> entry = edit.kind == EditKind::Update || edit.kind == EditKind::WriteBack
                                                  ? key_lines(before, edit.key)
                                                  : std::nullopt;
      const std::optional<std::string> own = entry ? std::optional(lines.entry_text(*entry)) : std::nullopt;
      for (const EntryLineForm& form : entry_line_forms(own, edit.key, value)) {
        // Each form starts from a fresh copy of the lines, so that one candidate does not build on
        // another.
        EditLines edited = lines;
        if (entry) {
          edited.replace(*entry, form.line);
        } else {
          edited.append(form.line);
        }
        texts.push_back(edited.text());
      }
      return texts;
    }
    case EditKind::Delete: {
      EditLines edited = lines;
      remove_key_lines(edited, edit.key);
      return {edited.text_or_mark()};
    }
    case EditKind::Move: {
      // A move one place up is the entry above moved one place down.
      std::size_t from = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), edit.key) - keys.begin());
      std::size_t to = edit.to;
      // With A, B, C and C moved to place 1, `from` and `to` become 1 and 2: B is moved below C,
      // which gives the same order A, C, B by moving other lines.
      if (to + 1 == from) std::swap(from, to);
      // Both places are found in the file as it is: once the moved lines are out, the lines
      // around them may read otherwise (a quote they closed now runs on).
      const std::optional<EntryLines> moved_lines = lines.find_entry(keys[from]);
      EXPECT_TRUE(moved_lines.has_value()) << "no entry of " << keys[from];
      if (!moved_lines) return {};
      std::optional<EntryLines> after;
      // The entry that the moved lines will follow. Moving down, it is the one now at `to`; moving
      // up, it is the one before `to`, as D moved to place 1 in A, B, C, D follows A. At place 0
      // there is none, and the lines go before the first entry left.
      if (to > from || to > 0) after = lines.find_entry(keys[to > from ? to : to - 1]);
      EditLines edited = lines;
      TakenLines moved = edited.remove(*moved_lines);
      std::size_t anchor = find_first_entry_line(edited.lines()).value_or(0);
      if (after) anchor = after->index + after->count - (after->index > moved_lines->index ? moved_lines->count : 0);
      edited.insert(std::min(anchor, edited.size()), std::move(moved));
      return {edited.text()};
    }
  }
  return texts;
}

}  // namespace

// The files must be written before the import, since the entry ids that the commands need come
// from its reply.
EditOutcome run_edit(Core& core, const std::string& name, const std::string& initial, const FileEdit& edit) {
  EditOutcome out{edit, initial, initial, {}, {}, {}};
  const std::string path = name + "/.env";
  core.write(path, initial);
  if (edit.kind == EditKind::AddMissing) core.write(name + "/.env.example", edit.key + "=\n");
  CommandReply imported = core.call("import_project", {{"rootPath", core.folder(name)}});
  EXPECT_TRUE(imported.ok) << imported.error;
  if (!imported.ok) return out;
  const Json detail = Json::parse(imported.json);
  Json file;
  for (const Json& one : detail["env_files"]) {
    if (one["relative_path"] == ".env") file = one;
  }
  std::vector<std::string> keys;
  for (const Json& entry : file["entries"]) keys.push_back(entry["key_name"]);
  const DotenvValues own = own_reading(initial);
  std::string value = edit.value;
  // A write back sets what Mirovan already reads, not `edit.value`. The key must be in `initial`,
  // or `at` throws; a key without a value is expected back as an empty string.
  if (edit.kind == EditKind::WriteBack) value = own.at(edit.key).value_or("");
  // The command below is sent with the value mode "empty", so `edit.value` plays no part.
  if (edit.kind == EditKind::AddMissing) value.clear();
  if (edit.kind == EditKind::Delete) {
    // None stands for a key that must be gone. A move leaves `written` empty, which holds every
    // key to its earlier reading.
    out.written[edit.key] = std::nullopt;
  } else if (edit.kind != EditKind::Move) {
    out.written[edit.key] = value;
  }
  const std::string id = entry_id(file, edit.key);
  CommandReply reply = CommandReply::failure("no edit");
  switch (edit.kind) {
    case EditKind::Update:
      reply = core.call("update_env_value", {{"request", {{"entry_id", id}, {"value", value}}}});
      break;
    case EditKind::WriteBack:
      reply = core.call("write_env_file", {{"request", {{"env_file_id", file["id"]}, {"entry_ids", {id}}}}});
      break;
    case EditKind::Add:
      reply = core.call("add_env_entry",
                        {{"request", {{"env_file_id", file["id"]}, {"key_name", edit.key}, {"value", value}}}});
      break;
    case EditKind::Delete: reply = core.call("delete_env_entry", {{"request", {{"entry_id", id}}}}); break;
    case EditKind::Move: {
      std::vector<std::string> order = keys;
      // `to` counts places once the key is taken out: with A, B, C and A moved to 2, the erase
      // leaves B, C and the insert gives B, C, A, numbered 1 to 3.
      order.erase(std::find(order.begin(), order.end(), edit.key));
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(edit.to), edit.key);
      Json items = Json::array();
      for (std::size_t n = 0; n < order.size(); ++n) {
        items.push_back({{"entry_id", entry_id(file, order[n])}, {"new_line_number", n + 1}});
      }
      reply = core.call("reorder_env_entries", {{"request", {{"env_file_id", file["id"]}, {"items", items}}}});
      break;
    }
    case EditKind::AddMissing: {
      Json example;
      for (const Json& one : detail["env_files"]) {
        if (one["relative_path"] == ".env.example") example = one;
      }
      reply = core.call(
          "add_missing_keys_from_example",
          {{"request",
            {{"example_env_file_id", example["id"]}, {"target_env_file_id", file["id"]}, {"value_mode", "empty"}}}});
      break;
    }
  }
  const std::string shown = "[" + initial + "] " + edit.key + " [" + value + "]";
  // Read back from disk, so the judgement rests on the file itself and not on the reply.
  out.after = core.read(path);
  out.candidates = candidate_texts(initial, edit, keys, value);
  if (reply.ok) return out;
  out.error = reply.error;
  EXPECT_EQ(out.after, initial) << "a refused edit changed the file: " << shown;
  // The whole detail is compared with the one from the import, so a changed id or finding counts
  // as well as a changed value.
  CommandReply now = core.call("get_project_detail", {{"projectId", detail["project"]["id"]}});
  EXPECT_EQ(Json::parse(now.json), detail) << "a refused edit changed the project: " << shown;
  return out;
}

RuleTally judge_edits(const std::vector<EditOutcome>& edits) {
  // Refusals of a key, or of a value with a line break, are not the file's to judge.
  const auto of_the_file = [](const std::string& error) {
    return error.starts_with("env file cannot be written: ") || error.starts_with("env value cannot be written so");
  };
  std::vector<std::string> texts;
  std::vector<std::size_t> first;  // each edit's first text: before, after, then its candidates
  for (const EditOutcome& edit : edits) {
    // A taken edit adds two texts and a refused one two plus its candidates. If edit 0 is taken
    // and edit 1 refused with two candidates, edit 1 starts at 2, its after text is 3 and its
    // candidates are 4 and 5.
    first.push_back(texts.size());
    texts.push_back(edit.before);
    texts.push_back(edit.after);
    if (!edit.error.empty()) texts.insert(texts.end(), edit.candidates.begin(), edit.candidates.end());
  }
  const DotenvReadings read = read_texts_with_dotenv_readers(texts);
  EXPECT_EQ(read.node.size(), texts.size());
  EXPECT_EQ(read.python.size(), texts.size());
  // The readings are matched to the texts by position, so a short answer must stop here before it
  // is indexed.
  if (read.node.size() != texts.size() || read.python.size() != texts.size()) return {};
  const auto readings = [&](std::size_t at) { return readings_of(texts[at], read.node[at], read.python[at]); };
  const std::regex names_a_line("\\bline [0-9]+");
  const std::regex named_key("\\(([^()]*)\\)");
  RuleTally tally;
  for (std::size_t e = 0; e < edits.size(); ++e) {
    const EditOutcome& edit = edits[e];
    const std::string shown = "[" + edit.before + "] " + edit.edit.key + " [" + edit.edit.value + "]";
    const Readings before = readings(first[e]);
    if (edit.error.empty()) {
      ++tally.taken;
      const std::optional<std::string> broken = rule_break(before, readings(first[e] + 1), edit.written);
      EXPECT_FALSE(broken.has_value()) << "taken, but " << broken.value_or("") << ": " << shown << " wrote ["
                                       << edit.after << "]";
      const Readings after = readings(first[e] + 1);
      const bool agreed = before.node == before.mirovan && before.python == before.mirovan;
      // Counts a repair just when both readers match Mirovan afterwards; one brought into line
      // while the other still differs is not counted.
      if (!agreed && after.node == after.mirovan && after.python == after.mirovan) ++tally.repairs;
      continue;
    }
    if (!of_the_file(edit.error)) continue;
    ++tally.refused;
    for (std::size_t c = 0; c < edit.candidates.size(); ++c) {
      // The + 2 steps over the before and after texts. One candidate that keeps the rule is enough
      // to show that the edit should have been taken.
      EXPECT_TRUE(rule_break(before, readings(first[e] + 2 + c), edit.written).has_value())
          << "refused (" << edit.error << ") although [" << edit.candidates[c] << "] keeps the rule: " << shown;
    }
    if (edit.error.starts_with("env file cannot be written: ")) {
      EXPECT_TRUE(std::regex_search(edit.error, names_a_line)) << edit.error << ": " << shown;
    }
    // Keys named in brackets are Mirovan's; no value is quoted.
    std::set<std::string> own_keys;
    // A refusal may name a key that appears only in the text it would have written, so the
    // candidates' keys count along with the file's own.
    for (const std::string& text : edit.candidates) {
      for (const auto& [key, value] : own_reading(text)) own_keys.insert(key);
    }
    for (const auto& [key, value] : before.mirovan) own_keys.insert(key);
    for (auto m = std::sregex_iterator(edit.error.begin(), edit.error.end(), named_key); m != std::sregex_iterator();
         ++m) {
      const std::string named = (*m)[1].str();
      // Bracketed text with a space or a quote in it is taken as prose, not as a key.
      if (named.find(' ') == std::string::npos && named.find('"') == std::string::npos) {
        EXPECT_TRUE(own_keys.contains(named)) << edit.error << " names " << named << ": " << shown;
      }
    }
    for (const auto& [key, value] : before.mirovan) {
      // A short value such as "1" could turn up in a message by chance, for instance in a line
      // number, so values under six characters are not looked for. Nor is a value that is also a
      // key, since a refusal may name keys.
      if (value && value->size() >= 6 && !own_keys.contains(*value)) {
        EXPECT_EQ(edit.error.find(*value), std::string::npos) << edit.error << " quotes a value: " << shown;
      }
    }
  }
  return tally;
}

}  // namespace mirovan::testing
