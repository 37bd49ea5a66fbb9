// The request records of the derived-file commands and their readers (object or array form).
#pragma once

#include <optional>
#include <string>

#include "shared/json_reader.hpp"

namespace mirovan {

// The source is named by id, the target by path, since the new file has no id yet.
struct CreateEnvFileFromExampleRequest {
  std::string example_env_file_id;
  std::string target_relative_path;
  // Unchecked text; value_for_mode trims it and takes "", "empty" or "placeholder".
  std::string value_mode;
};

struct ExportRedactedEnvFileRequest {
  std::string source_env_file_id;
  std::string target_relative_path;
  std::string value_mode;
};

// Carries no value mode, unlike the two records above.
struct CreateEnvFileFromExistingRequest {
  std::string source_env_file_id;
  std::string target_relative_path;
};

// Both files are named by id, so the target must already be known to the workspace.
struct AddMissingKeysFromExampleRequest {
  std::string example_env_file_id;
  std::string target_env_file_id;
  std::string value_mode;
};

// Takes an optional literal value where the record above takes a mode, so value_for_mode's words
// have no special meaning here.
struct GenerateFromExampleRequest {
  std::string example_env_file_id;
  std::string target_env_file_id;
  std::optional<std::string> default_value;  // absent or null: none
};

JsonResult<CreateEnvFileFromExampleRequest> read_create_env_file_from_example_request(const JsonNode& node);
JsonResult<ExportRedactedEnvFileRequest> read_export_redacted_env_file_request(const JsonNode& node);
JsonResult<CreateEnvFileFromExistingRequest> read_create_env_file_from_existing_request(const JsonNode& node);
JsonResult<AddMissingKeysFromExampleRequest> read_add_missing_keys_from_example_request(const JsonNode& node);
JsonResult<GenerateFromExampleRequest> read_generate_from_example_request(const JsonNode& node);

}  // namespace mirovan
