/*
 * Runs two reader scripts as child processes and turns their answers into comparable maps. Texts
 * are first written to numbered files; the list of paths goes to both scripts as one JSON file,
 * and each script writes a JSON array with one object per env file. Positions carry the match
 * between input and reading throughout, so order must be kept at each step.
 */
#include "support/dotenv_readers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace mirovan::testing {
namespace {

// The closing slash is needed, as script names are appended directly.
const std::string kReaders = std::string(MIROVAN_SOURCE_DIR) + "/tests/support/dotenv_readers/";

std::vector<DotenvValues> run_reader(const std::vector<std::string>& command, const std::string& script,
                                     const TempDir& dir, const std::string& input) {
  // The script's name is part of the output name, so both readers can share one folder without
  // overwriting each other.
  const std::string output = dir.str() + "/" + script + ".out.json";
  std::vector<std::string> argv = command;
  argv.insert(argv.end(), {kReaders + script, output, input});
  const ProcessResult run = run_process(argv, {}, std::chrono::minutes(2));
  if (!run.exited || run.exit_code != 0) {
    // ADD_FAILURE is used because GoogleTest's fatal assertions work only in functions that return
    // void.
    ADD_FAILURE() << script << " did not run (exit " << run.exit_code << "): " << run.standard_error;
    return {};
  }
  std::ifstream in(output, std::ios::binary);
  const nlohmann::json parsed = nlohmann::json::parse(in);
  std::vector<DotenvValues> readings;
  for (const auto& file : parsed) {
    DotenvValues values;
    for (const auto& [key, value] : file.items()) {
      // A JSON null becomes nullopt, which stays distinct from an empty string: a key without a
      // value is not a key with value "".
      values[key] = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
    }
    readings.push_back(std::move(values));
  }
  return readings;
}

}  // namespace

DotenvReadings read_with_dotenv_readers(const std::vector<std::string>& paths) {
  TempDir dir;
  const std::string input = dir.write("paths.json", nlohmann::json(paths).dump()).string();
  return {run_reader({"/usr/bin/env", "node"}, "node_dotenv.js", dir, input),
          run_reader({"/usr/bin/python3"}, "python_dotenv.py", dir, input)};
}

DotenvReadings read_texts_with_dotenv_readers(const std::vector<std::string>& texts) {
  TempDir dir;
  std::vector<std::string> paths;
  // Naming files by index gives equal texts separate files and keeps paths in the order of texts.
  for (std::size_t i = 0; i < texts.size(); ++i)
    paths.push_back(dir.write(std::to_string(i) + ".env", texts[i]).string());
  return read_with_dotenv_readers(paths);
}

std::string describe(const DotenvValues& values) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : values) out[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  return out.dump();
}

void expect_readers_read(const std::vector<std::string>& texts, const std::vector<DotenvValues>& expected) {
  const DotenvReadings readings = read_texts_with_dotenv_readers(texts);
  // The loop indexes all three lists by i, so their sizes are settled first. A reader that failed
  // gives an empty list and stops the comparison here; the return leaves only this function, not
  // the calling test.
  ASSERT_EQ(readings.node.size(), texts.size());
  ASSERT_EQ(readings.python.size(), texts.size());
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(readings.node[i], expected[i]) << texts[i] << describe(readings.node[i]);
    EXPECT_EQ(readings.python[i], expected[i]) << texts[i] << describe(readings.python[i]);
  }
}

}  // namespace mirovan::testing
