// The request records of the entry commands, and their readers (object or array form).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/json_reader.hpp"

namespace mirovan {

struct UpdateEnvValueRequest {
  std::string entry_id;
  std::string value;
};

struct AddEnvEntryRequest {
  std::string env_file_id;
  std::string key_name;
  std::string value;
};

struct DeleteEnvEntryRequest {
  std::string entry_id;
};

struct WriteEnvFileRequest {
  std::string env_file_id;
  TextList entry_ids;
};

struct ReorderItem {
  std::string entry_id;
  std::int64_t new_line_number = 0;  // read but never used: only an item's position counts
};

struct ReorderEnvEntriesRequest {
  std::string env_file_id;
  std::vector<ReorderItem> items;  // in the new order
};

JsonResult<UpdateEnvValueRequest> read_update_env_value_request(const JsonNode& node);
JsonResult<AddEnvEntryRequest> read_add_env_entry_request(const JsonNode& node);
JsonResult<DeleteEnvEntryRequest> read_delete_env_entry_request(const JsonNode& node);
JsonResult<WriteEnvFileRequest> read_write_env_file_request(const JsonNode& node);
// Refuses what read_write_env_file_request refuses, holding none of the list.
JsonStatus check_write_env_file_request(const JsonNode& node);
JsonResult<ReorderItem> read_reorder_item(const JsonNode& node);
JsonResult<ReorderEnvEntriesRequest> read_reorder_env_entries_request(const JsonNode& node);

}  // namespace mirovan
