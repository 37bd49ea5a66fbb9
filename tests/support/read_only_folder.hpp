// Write-protects a folder (mode 0555) for a scope, then gives it mode 0755 again so the test's
// temporary folder can be removed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <utility>

namespace mirovan::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) { ::chmod(folder_.c_str(), 0555); }
  ~ReadOnlyFolder() { ::chmod(folder_.c_str(), 0755); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace mirovan::testing
