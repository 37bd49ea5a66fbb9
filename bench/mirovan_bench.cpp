// Benchmark probes on the core library. Each mode runs one piece of the core `reps` times after a
// warm-up run and prints one JSON object: the times in milliseconds and what the piece produced,
// so that the runner can check it against the peer tool before comparing speed.
//
//   mirovan_bench scan ROOT REPS             scanner: paths, hashes and entry counts
//   mirovan_bench parse REPS FILE...         parser over files already in memory
//   mirovan_bench derive REPS                Argon2id key derivation
//   mirovan_bench git ROOT REPS              git check of the core, and git run once per file
//   mirovan_bench breakdown ROOT REPS        scan, findings, git, sealing, snapshot in isolation
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/findings/findings.hpp"
#include "modules/scanner/scanner.hpp"
#include "platform/git_runner.hpp"
#include "shared/crypto.hpp"
#include "shared/env_parser.hpp"
#include "shared/error.hpp"
#include "shared/ids.hpp"
#include "shared/json_writer.hpp"

namespace {

using namespace mirovan;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "mirovan_bench: %s\n", text.c_str());
  std::exit(2);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One warm-up call, then `reps` timed calls.
std::vector<double> timed(int reps, const std::function<void()>& body) {
  body();
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(ms_since(start));
  }
  return times;
}

std::vector<ScannedEnvFile> scan_or_die(const std::string& root) {
  auto scanned = scan_project_folder(root);
  if (!scanned.ok()) die("scan failed: " + app_error_to_string(scanned.error()));
  return std::move(scanned.value());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int mode_scan(const std::string& root, int reps) {
  std::vector<ScannedEnvFile> files;
  const auto times = timed(reps, [&] { files = scan_or_die(root); });
  Json out{{"times_ms", times}, {"files", Json::array()}};
  for (const auto& f : files) {
    out["files"].push_back({{"path", f.relative_path}, {"hash", f.file_hash}, {"entries", f.parsed.entries.size()}});
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int mode_parse(int reps, const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const auto& p : paths) {
    texts.push_back(read_file(p));
    bytes += texts.back().size();
  }
  std::size_t entries = 0;
  const auto times = timed(reps, [&] {
    entries = 0;
    for (const auto& t : texts) entries += parse_env_text(t).entries.size();
  });
  std::cout << Json{{"times_ms", times}, {"bytes", bytes}, {"entries", entries}}.dump() << "\n";
  return 0;
}

constexpr std::string_view kBenchPassphrase = "correct horse battery staple";
constexpr std::string_view kBenchSalt = "AAECAwQFBgcICQoLDA0ODw==";  // bytes 0..15, as the bare probe uses

int mode_derive(int reps) {
  const auto times = timed(reps, [&] {
    auto key = derive_master_key(kBenchPassphrase, kBenchSalt);
    if (!key.ok()) die("derive failed");
  });
  std::cout << Json{{"times_ms", times}}.dump() << "\n";
  return 0;
}

int mode_git(const std::string& root, int reps) {
  const auto files = scan_or_die(root);
  std::vector<std::string> core_tracked;
  const auto core_times = timed(reps, [&] {
    core_tracked.clear();
    for (const auto& f : compute_git_findings(root, files)) {
      if (f.finding_type == "tracked") core_tracked.push_back(f.relative_path);
    }
  });
  std::vector<std::string> per_file_tracked;
  const auto per_file_times = timed(reps, [&] {
    per_file_tracked.clear();
    for (const auto& f : files) {
      if (git_tracks_path(root, f.relative_path)) per_file_tracked.push_back(f.relative_path);
    }
  });
  std::cout << Json{{"core_times_ms", core_times},
                    {"core_tracked", core_tracked},
                    {"per_file_times_ms", per_file_times},
                    {"per_file_tracked", per_file_tracked},
                    {"files", files.size()}}
                   .dump()
            << "\n";
  return 0;
}

// The pieces of an import measured one by one on the same tree, with the same kind of work the
// core does for each: ids and entry AAD per value, one sealed record per value, one snapshot record.
int mode_breakdown(const std::string& root, int reps) {
  std::vector<ScannedEnvFile> files;
  Json out;
  out["scan_ms"] = timed(reps, [&] { files = scan_or_die(root); });
  std::size_t entries = 0;
  for (const auto& f : files) entries += f.parsed.entries.size();
  std::size_t health = 0;
  out["health_ms"] = timed(reps, [&] { health = compute_health_findings(files).size(); });
  std::size_t git = 0;
  out["git_ms"] = timed(reps, [&] { git = compute_git_findings(root, files).size(); });

  auto key = derive_master_key(kBenchPassphrase, kBenchSalt);
  if (!key.ok()) die("derive failed");
  const std::string project_id = new_id();
  std::vector<std::string> file_ids;
  for (std::size_t i = 0; i < files.size(); ++i) file_ids.push_back(new_id());
  out["sealing_ms"] = timed(reps, [&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const auto& e : files[i].parsed.entries) {
        (void)new_id();
        auto sealed = encrypt_record(key.value().view(), e.value, entry_aad(project_id, file_ids[i], e.key));
        if (!sealed.ok()) die("seal failed");
      }
    }
  });
  std::size_t payload_bytes = 0;
  out["snapshot_ms"] = timed(reps, [&] {
    std::string payload;
    JsonWriter w(payload);
    w.begin_object().string_field("project_name", "mono").string_field("root_path", root).key("env_files").begin_array();
    for (const auto& f : files) {
      w.begin_object().string_field("relative_path", f.relative_path).key("entries").begin_array();
      for (const auto& e : f.parsed.entries) {
        w.begin_object()
            .string_field("key_name", e.key)
            .string_field("value", e.value)
            .int_field("line_number", static_cast<std::int64_t>(e.line_number))
            .end_object();
      }
      w.end_array().end_object();
    }
    w.end_array().end_object();
    payload_bytes = payload.size();
    if (!encrypt_record(key.value().view(), payload, project_id).ok()) die("seal failed");
  });
  out["files"] = files.size();
  out["entries"] = entries;
  out["health_findings"] = health;
  out["git_findings"] = git;
  out["snapshot_payload_bytes"] = payload_bytes;
  std::cout << out.dump() << "\n";
  return 0;
}

int reps_arg(const char* text) {
  const int reps = std::atoi(text);
  if (reps < 1) die("REPS must be at least 1");
  return reps;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "scan") return mode_scan(args[1], reps_arg(argv[3]));
  if (args.size() >= 3 && args[0] == "parse") {
    return mode_parse(reps_arg(argv[2]), std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (args.size() >= 2 && args[0] == "derive") return mode_derive(reps_arg(argv[2]));
  if (args.size() >= 3 && args[0] == "git") return mode_git(args[1], reps_arg(argv[3]));
  if (args.size() >= 3 && args[0] == "breakdown") return mode_breakdown(args[1], reps_arg(argv[3]));
  die("usage: mirovan_bench scan|git|breakdown ROOT REPS | parse REPS FILE... | derive REPS");
}
