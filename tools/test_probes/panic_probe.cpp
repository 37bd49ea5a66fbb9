// Test-only program: configures error reporting from the environment, then ends by the panic
// path in the way its first argument names. The message is the second argument, or for
// "fatal-file" the content of the file it names (an argument cannot hold megabytes).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/composition.hpp"
#include "monitoring/panic.hpp"
#include "monitoring/settings.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: mirovan_panic_probe fatal|fatal-file|fatal-before-init|throw|thread-fatal|nested MESSAGE\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::string message = argv[2];
  if (mode == "fatal-file") {
    std::ifstream in(message, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
    }
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (mode == "fatal-before-init") mirovan::fatal(message);

  if (mode == "nested") {
    // A before-send hook that itself panics.
    mirovan::ErrorReportingSettings settings = mirovan::read_error_reporting_settings();
    mirovan::ClientOptions options;
    options.dsn = settings.dsn;
    options.post = mirovan::report_http_post();
    options.before_send = [message](mirovan::Event) -> std::optional<mirovan::Event> { mirovan::fatal(message); };
    const auto guard = mirovan::install_client(std::move(options));
    mirovan::fatal("outer");
  }

  const auto guard = mirovan::start_error_reporting();
  if (mode == "fatal" || mode == "fatal-file") mirovan::fatal(message);
  if (mode == "throw") throw std::runtime_error(message);
  if (mode == "thread-fatal") {
    std::thread([&] { mirovan::fatal(message); }).join();
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
