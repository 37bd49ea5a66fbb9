// Headless driver: the real start-up path and dispatcher without a window. One JSON command per
// line on stdin ({"cmd": name, "args": value} or {"cmd": name, "bytes": true}); one reply per
// line on stdout; events as lines of their own between replies.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "lib/dispatcher.hpp"
#include "modules/workspace/setup.hpp"
#include "monitoring/error_reporting.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_writer.hpp"

namespace {

using namespace mirovan;

std::mutex output_lock;

void write_line(const std::string& line) {
  std::lock_guard lock(output_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class StdoutEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override {
    std::string line;
    JsonWriter w(line);
    w.begin_object().string_field("event", event).key("payload").raw(payload_json).end_object();
    write_line(line);
    return {};
  }
};

std::string error_line(const std::string& text) {
  std::string line;
  JsonWriter w(line);
  w.begin_object().bool_field("ok", false).string_field("error", text).end_object();
  return line;
}

std::string reply_line(const CommandReply& reply) {
  if (!reply.ok) return error_line(reply.error);
  std::string line;
  JsonWriter w(line);
  w.begin_object().bool_field("ok", true).key("value").raw(reply.json).end_object();
  return line;
}

std::string handle_line(DispatchContext& context, const std::string& line) {
  auto parsed = parse_json_text(line);
  if (!parsed.ok()) return error_line(app_error_to_string(parsed.error()));
  const Json& request = parsed.value();
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return error_line("each line must be a JSON object with a string member \"cmd\"");
  }
  const std::string command = request["cmd"].get<std::string>();
  InvokePayload payload;
  if (request.contains("bytes") && request["bytes"] == true) {
    payload.is_bytes = true;
  } else {
    payload.value = request.contains("args") ? request["args"] : Json::object();
  }
  auto reply = invoke_handler(context, command, payload);
  if (!reply) return error_line(command_not_found_text(command));
  return reply_line(*reply);
}

}  // namespace

int main() {
  // First, so that every later failure is reported.
  const auto error_reporting = init_error_reporting();
  StateRegistry registry;
  ShellServices shell{&registry, nullptr, {}};
  if (Status setup = app_setup(shell, false); !setup.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", app_error_to_string(setup.error()).c_str());
    return 1;
  }
  DispatchContext context{&registry, AppHandle{std::make_shared<StdoutEvents>()}};
  std::string line;
  while (std::getline(std::cin, line)) write_line(handle_line(context, line));
  return 0;
}
