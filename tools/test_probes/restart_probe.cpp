// Test-only program: the process plugin's restart after the executable file was replaced, as an
// update replaces it.
//
//   restart_probe <output file> first   replaces its own file with a copy, then restarts
//   restart_probe <output file> second  writes the path /proc/self/exe names to the output
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/gtk/plugins.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: restart_probe OUTPUT first|second\n");
    return 2;
  }
  const std::string output = argv[1];
  const std::string stage = argv[2];
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (stage == "second") {
    std::ofstream(output, std::ios::binary) << self.string();
    return 0;
  }

  mirovan::Plugin process = mirovan::gtk::make_process_plugin({argv[0], output, "second"});
  // A new file at the same path, the running one unlinked.
  const fs::path fresh = self.string() + ".new";
  fs::copy_file(self, fresh, fs::copy_options::overwrite_existing);
  fs::rename(fresh, self);

  const mirovan::Json args = mirovan::Json::object();
  const mirovan::PluginCall call{"restart", &args, {}};
  auto result = process.commands.at("restart").handler(call);
  std::fprintf(stderr, "restart returned: %s\n",
               result.ok() ? "ok" : mirovan::app_error_to_string(result.error()).c_str());
  return 1;
}
