/*
 * Turns a JSON node into one of the derived-file request records. Each reader declares an empty
 * record, binds its fields by JSON name to a JsonRecordReader, and lets the final read fill them
 * in place. The texts are passed on as they came: a value_mode such as "other" is read without
 * complaint here and is refused by value_for_mode.
 */
#include "modules/derived/requests.hpp"

namespace mirovan {

JsonResult<CreateEnvFileFromExampleRequest> read_create_env_file_from_example_request(const JsonNode& node) {
  CreateEnvFileFromExampleRequest r;
  // The fields are listed in the struct's order; the array form has no names, so keep the two in
  // step.
  MV_TRY(JsonRecordReader("CreateEnvFileFromExampleRequest")
             .text("example_env_file_id", r.example_env_file_id)
             .text("target_relative_path", r.target_relative_path)
             .text("value_mode", r.value_mode)
             .read(node));
  return r;
}

JsonResult<ExportRedactedEnvFileRequest> read_export_redacted_env_file_request(const JsonNode& node) {
  ExportRedactedEnvFileRequest r;
  // An error returns from here, so a partly filled record never reaches the caller.
  MV_TRY(JsonRecordReader("ExportRedactedEnvFileRequest")
             .text("source_env_file_id", r.source_env_file_id)
             .text("target_relative_path", r.target_relative_path)
             .text("value_mode", r.value_mode)
             .read(node));
  return r;
}

JsonResult<CreateEnvFileFromExistingRequest> read_create_env_file_from_existing_request(const JsonNode& node) {
  CreateEnvFileFromExistingRequest r;
  MV_TRY(JsonRecordReader("CreateEnvFileFromExistingRequest")
             .text("source_env_file_id", r.source_env_file_id)
             .text("target_relative_path", r.target_relative_path)
             .read(node));
  return r;
}

JsonResult<AddMissingKeysFromExampleRequest> read_add_missing_keys_from_example_request(const JsonNode& node) {
  AddMissingKeysFromExampleRequest r;
  MV_TRY(JsonRecordReader("AddMissingKeysFromExampleRequest")
             .text("example_env_file_id", r.example_env_file_id)
             .text("target_env_file_id", r.target_env_file_id)
             .text("value_mode", r.value_mode)
             .read(node));
  return r;
}

JsonResult<GenerateFromExampleRequest> read_generate_from_example_request(const JsonNode& node) {
  GenerateFromExampleRequest r;
  // Of the three fields only default_value may be absent or null; it then stays nullopt, which is
  // distinct from an empty string.
  MV_TRY(JsonRecordReader("GenerateFromExampleRequest")
             .text("example_env_file_id", r.example_env_file_id)
             .text("target_env_file_id", r.target_env_file_id)
             .optional_text("default_value", r.default_value)
             .read(node));
  return r;
}

}  // namespace mirovan
