#include "monitoring/panic.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include "monitoring/client.hpp"
#include "monitoring/event.hpp"

namespace mirovan {
namespace {

thread_local bool t_panicking = false;
// One report at a time: a second thread that panics meanwhile waits, and the first one aborts.
std::mutex g_panic_mutex;

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void abort_with(std::string_view prefix, std::string_view message) {
  write_stderr(prefix);
  write_stderr(message);
  write_stderr("\n");
  std::abort();
}

// `skip_frames` counts the frames of the panic machinery above this one.
[[gnu::noinline]] [[noreturn]] void panic(std::string_view type, std::string_view value, std::string_view message,
                                          std::size_t skip_frames) {
  if (t_panicking) abort_with("panic while handling a panic: ", message);
  t_panicking = true;
  try {
    std::lock_guard lock(g_panic_mutex);
    if (auto client = current_client(); client && client->is_enabled()) {
      if (client->capture_event(make_panic_event(type, value, skip_frames + 1))) {
        client->flush(client->options().shutdown_timeout);
      }
    }
  } catch (...) {
    // The report is lost; the process still ends the same way.
  }
  abort_with("panic: ", message);
}

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

[[noreturn]] void on_terminate() noexcept {
  try {
    std::string type = "std::terminate";
    std::string what;
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        type = demangle(typeid(e).name());
        what = e.what();
      } catch (...) {
        const std::type_info* info = abi::__cxa_current_exception_type();
        type = info ? demangle(info->name()) : "unknown exception";
      }
      panic(type, what, "uncaught exception of type " + type + (what.empty() ? "" : ": " + what), 1);
    }
    panic(type, "terminate called without an active exception", "terminate called without an active exception", 1);
  } catch (...) {
    abort_with("panic: ", "uncaught exception");
  }
}

}  // namespace

void fatal(std::string_view message) { panic("panic", message, message, 1); }

void install_panic_handler() { std::set_terminate(on_terminate); }

}  // namespace mirovan
