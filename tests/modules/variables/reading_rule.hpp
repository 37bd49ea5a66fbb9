// The core as the page reaches it, for tests that edit real files, and the rule every edit of a
// file keeps, judged on what Mirovan's parser and the real dotenv readers read before and after.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "modules/projects/project_fixture.hpp"
#include "support/dotenv_readers.hpp"

namespace mirovan::testing {

// The core behind the dispatcher, as the page and the headless driver reach it.
class Core {
 public:
  Core() { registry_.manage(std::move(fixture_.state)); }

  // The reply, or its error text with `ok` false.
  CommandReply call(const std::string& command, const nlohmann::json& args);

  std::string folder(const std::string& name) { return fixture_.root(name); }
  void write(const std::string& relative, const std::string& content) { fixture_.write(relative, content); }
  std::string read(const std::string& relative) const { return fixture_.projects.read(relative); }

 private:
  ProjectFixture fixture_;
  StateRegistry registry_;
};

// The id of an entry of a detail reply's file; empty when it has none of that key.
std::string entry_id(const nlohmann::json& file, const std::string& key);

// What our parser reads from a text, in the readers' form: each key's last value.
DotenvValues own_reading(const std::string& text);

// What Mirovan, Node's dotenv and python-dotenv read from one text.
struct Readings {
  DotenvValues mirovan;
  DotenvValues node;
  DotenvValues python;
  bool across = false;  // our parser read it across lines (reads_across_lines)
};

// The readings of `text`, Mirovan's worked out here.
Readings readings_of(const std::string& text, const DotenvValues& node, const DotenvValues& python);

// The keys a write sets (none: removes) as the rule sees them.
using WrittenValues = std::map<std::string, std::optional<std::string>>;

// The first thing a write from `before` to `after` breaks, in words; none when it keeps the rule:
// each dotenv reader reads every written key as written (a removed one not at all), and every other
// key as before where it read that key as Mirovan did, or read a key that Mirovan reads not at all;
// Mirovan reads the written keys as written and every other key as before, and, where it reads a
// value across lines before or after, no key besides (no row would hold it). A key a reader
// misread may change, and a reader may come to read a key Mirovan does not read.
std::optional<std::string> rule_break(const Readings& before, const Readings& after, const WrittenValues& written);

// Every command that rewrites a file in place.
enum class EditKind { Update, Add, Delete, Move, WriteBack, AddMissing };

struct FileEdit {
  EditKind kind = EditKind::Update;
  std::string key;     // the entry edited, or the key added
  std::string value;   // what an update or an addition writes
  std::size_t to = 0;  // a move: the entry's new place among the file's entries
};

// One edit of a project's .env through the core, and what it did.
struct EditOutcome {
  FileEdit edit;
  std::string before;
  std::string after;      // as written; the text before when refused
  std::string error;      // empty: taken
  WrittenValues written;  // what the edit sets
  // The texts the edit may write: for a value, its line in each of its forms; else the one text.
  std::vector<std::string> candidates;
};

// Imports the folder `name` of `core` holding `.env` = `initial` (and, for missing keys, an
// example holding the key), runs the edit, and checks that a refused one changed neither the file
// nor the project.
EditOutcome run_edit(Core& core, const std::string& name, const std::string& initial, const FileEdit& edit);

struct RuleTally {
  std::size_t taken = 0;
  std::size_t refused = 0;  // for what the file would read
  std::size_t repairs = 0;  // taken, and a reader that read the file otherwise than Mirovan now reads it as Mirovan
};

// Holds every edit to the rule, the real readers reading each text once: a taken edit keeps it;
// a refused one breaks it in each text it may write, and its refusal says why, naming a line and
// only keys that Mirovan reads, and quoting no value. Refusals of a key or a value that no line
// holds are not counted.
RuleTally judge_edits(const std::vector<EditOutcome>& edits);

}  // namespace mirovan::testing
