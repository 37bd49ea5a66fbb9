// Headless driver: the real start-up path (the window's composition root) and dispatcher without
// a window. One JSON command per line on stdin ({"cmd": name, "args": value} or {"cmd": name,
// "bytes": true}, either with "form": "page" for the reply in the page's form, ReplyForm::Page);
// one reply per line on stdout; events as lines of their own between replies. A line longer than
// kMaxLineBytes is answered with an error and skipped without being held.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/composition.hpp"
#include "lib/dispatcher.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_writer.hpp"

namespace {

using namespace mirovan;

// Far above any real request (a large env file's content is under a few MiB).
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
constexpr const char* kLineTooLongText = "request line longer than 64 MiB refused; it was read and dropped";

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

// A reply line around the command's JSON, written in pieces: a detail of hundreds of megabytes
// is not copied into a line of its own.
void write_reply_line(const CommandReply& reply) {
  if (!reply.ok) {
    write_line(error_line(reply.error));
    return;
  }
  constexpr std::string_view kHead = R"({"ok":true,"value":)";
  std::lock_guard lock(output_lock);
  std::fwrite(kHead.data(), 1, kHead.size(), stdout);
  std::fwrite(reply.json.data(), 1, reply.json.size(), stdout);
  std::fputs("}\n", stdout);
  std::fflush(stdout);
}

void handle_line(DispatchContext& context, const std::string& line) {
  auto parsed = read_invoke_message(line);
  if (!parsed.ok()) return write_line(error_line(app_error_to_string(parsed.error().app_error(line))));
  InvokeMessage& message = parsed.value();
  if (!message.command) return write_line(error_line("each line must be a JSON object with a string member \"cmd\""));
  const std::optional<JsonNode> bytes = json_member(message.document.root(), "bytes");
  if (bytes && bytes->kind() == JsonNode::Kind::Bool && bytes->boolean()) message.payload = InvokePayload::raw_bytes();
  const std::optional<JsonNode> form = json_member(message.document.root(), "form");
  context.form =
      form && form->kind() == JsonNode::Kind::String && form->text() == "page" ? ReplyForm::Page : ReplyForm::Full;
  auto reply = invoke_handler(context, *message.command, message.payload);
  if (!reply) return write_line(error_line(command_not_found_text(*message.command)));
  write_reply_line(*reply);
}

// Lines of standard input, each at most kMaxLineBytes; the rest of a longer line is read and
// dropped as it comes, so it never stands in memory.
class LineReader {
 public:
  enum class Outcome { Line, TooLong, End };

  Outcome next(std::string& line) {
    line.clear();
    bool too_long = false;
    for (;;) {
      if (pos_ == len_ && !fill()) {
        if (too_long) return Outcome::TooLong;
        return line.empty() && !partial_ ? Outcome::End : finish(Outcome::Line);
      }
      const char* start = buffer_ + pos_;
      const void* newline = std::memchr(start, '\n', len_ - pos_);
      const std::size_t take = newline != nullptr ? static_cast<const char*>(newline) - start : len_ - pos_;
      if (!too_long && line.size() + take > kMaxLineBytes) {
        too_long = true;
        std::string().swap(line);
      }
      if (!too_long) line.append(start, take);
      partial_ = true;
      pos_ += take;
      if (newline != nullptr) {
        ++pos_;
        return finish(too_long ? Outcome::TooLong : Outcome::Line);
      }
    }
  }

 private:
  Outcome finish(Outcome outcome) {
    partial_ = false;
    return outcome;
  }
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  char buffer_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool partial_ = false;  // bytes of the current line have been read
};

}  // namespace

int main() {
  // First, so that every later failure is reported.
  const auto error_reporting = start_error_reporting();
  const AppCore core = start_headless_core(std::make_shared<StdoutEvents>());
  DispatchContext context = core.dispatch_context();
  LineReader reader;
  std::string line;
  for (;;) {
    // A line that cannot be held or read into memory is answered like any failed command, and
    // the driver goes on with the next.
    LineReader::Outcome outcome = LineReader::Outcome::Line;
    const Status handled = catching_out_of_memory([&]() -> Status {
      outcome = reader.next(line);
      if (outcome == LineReader::Outcome::TooLong) write_line(error_line(kLineTooLongText));
      if (outcome == LineReader::Outcome::Line) handle_line(context, line);
      return {};
    });
    if (outcome == LineReader::Outcome::End) return 0;
    if (!handled.ok()) {
      std::string().swap(line);
      write_line(error_line(app_error_to_string(handled.error())));
    }
  }
}
