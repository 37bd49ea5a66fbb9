#include "modules/bundles/bundle_export.hpp"

#include <mutex>

#include "modules/scanner/scanner.hpp"
#include "platform/atomic_file.hpp"
#include "shared/json_writer.hpp"
#include "shared/target_path.hpp"

namespace mirovan {

JsonResult<ExportBundleRequest> read_export_bundle_request(const JsonNode& node) {
  ExportBundleRequest request;
  MV_TRY(JsonRecordReader("ExportBundleRequest")
             .text("project_id", request.project_id)
             .text("export_path", request.export_path)
             .text("passphrase", request.passphrase)
             .read(node));
  return request;
}

Result<BundlePayload> build_bundle_payload(Db& db, std::string_view key, std::string_view project_id) {
  MV_TRY_ASSIGN(SnapshotPayload snapshot, build_snapshot_payload(db, key, project_id, std::nullopt));
  MV_TRY_ASSIGN(const std::vector<SnapshotSummary> snapshots, list_snapshots(db, project_id));

  BundleProjectPayload project;
  project.name = std::move(snapshot.project_name);
  project.root_path = std::move(snapshot.root_path);
  for (SnapshotFilePayload& file : snapshot.env_files) {
    // Named from the path, not from the stored column, so the receiving side agrees with a scan.
    std::string environment_name = environment_name_for_path(file.relative_path);
    project.env_files.push_back({std::move(file.relative_path), std::move(environment_name), std::move(file.entries)});
  }
  for (const SnapshotSummary& summary : snapshots) project.snapshots.push_back({summary.reason, summary.created_at});

  BundlePayload payload;
  payload.projects.push_back(std::move(project));
  return payload;
}

Status export_bundle_core(Db& db, std::string_view key, const ExportBundleRequest& request) {
  MV_TRY_ASSIGN(const BundlePayload payload, build_bundle_payload(db, key, request.project_id));
  std::string payload_json = write_bundle_payload(payload);
  auto envelope = seal_bundle_payload(request.passphrase, payload_json);
  wipe_string(payload_json);
  if (!envelope.ok()) return envelope.take_error();

  MV_TRY(ensure_no_nul(request.export_path));
  // A failed write keeps whatever bundle was already at the path; a new file is the user's alone.
  // Only a regular file is replaced: a FIFO, a socket, a device or a link at the path is some
  // other program's, and stays.
  return write_file_atomically(request.export_path, write_bundle_envelope(envelope.value()),
                               AtomicWriteOptions{AtomicWriteMode::ReplaceFileOrCreate, 0600});
}

Result<std::string> export_encrypted_bundle(AppState& state, const ExportBundleRequest& request) {
  MV_TRY_ASSIGN(const SecretBytes key, require_unlocked_key(state));
  std::lock_guard<std::mutex> db_guard(state.db_lock);
  MV_TRY(export_bundle_core(state.db, key.view(), request));
  return request.export_path;
}

std::string write_export_bundle_reply(std::string_view export_path) { return json_string(export_path); }

}  // namespace mirovan
