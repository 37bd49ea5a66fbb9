/*
 * Starts an `openssl s_server` process on a loopback port and lets tests place complete HTTP
 * responses in the folder it serves. The constructor makes the key and certificate, creates the
 * folder, then tries ports until a server accepts a connection; the destructor ends that process.
 * Responses are plain files, so they can be added or replaced while the server runs.
 */
#include "support/tls_file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/process.hpp"

extern char** environ;

namespace mirovan::testing {
namespace {

// The zeroed address asks for port 0, which makes the kernel pick a free one; `getsockname` then
// tells which. The socket is closed before returning so that the server can bind the port itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Only a TCP connection is made, with no TLS handshake: enough to tell that something is
// listening.
bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// `args` is taken by value because `argv` points into its strings, which must stay alive and
// unmoved until the spawn returns. `posix_spawn` does not search PATH, so the first argument must
// be a path to the program.
pid_t spawn_in(const std::string& folder, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the folder of the child alone. `s_server -HTTP` resolves requested names against its
  // working folder, so this decides what is served.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The error number is the return value; `errno` is not the place to look.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // With "/usr/bin:/bin" the first pass takes characters 0 to 7 and moves `start` to 9; the second
  // finds no colon, takes the rest and ends the loop. Empty pieces are skipped, so the current
  // folder is not searched.
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/setup installs it)");
}

TlsFileServer::TlsFileServer() {
  const std::string openssl = find_program("openssl");
  const std::string key = (dir_.path() / "key.pem").string();
  const std::string cert = (dir_.path() / "cert.pem").string();
  ProcessResult made = run_process(
      {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
       "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
      {}, std::chrono::seconds(30));
  if (!made.exited || made.exit_code != 0) throw std::runtime_error("openssl req failed: " + made.standard_error);
  // Has to exist before the spawn, which changes into it. The key and certificate stay one level
  // up, outside the served folder.
  std::filesystem::create_directory(dir_.path() / "www");

  // The port is free when chosen; another process could take it first, so try a few.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_port();
    pid_t pid =
        spawn_in((dir_.path() / "www").string(), {openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                                  "-cert", cert, "-key", key, "-HTTP", "-quiet"});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // it could not listen
      // Polled every 20 ms, for up to ten seconds per attempt. `pid_` is set only once a
      // connection succeeds, and that also ends the outer loop.
      up = accepts(port_);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up) {
      pid_ = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) throw std::runtime_error("openssl s_server did not start");
}

TlsFileServer::~TlsFileServer() {
  kill(pid_, SIGTERM);
  // Waiting reaps the child and makes sure it has ended before `dir_`, destroyed after this body,
  // removes the files it serves.
  waitpid(pid_, nullptr, 0);
}

void TlsFileServer::serve(const std::string& name, const std::string& body, int status) {
  // A status of 404 gives the line "HTTP/1.0 404 Error"; the length counts the bytes of the body
  // alone.
  std::string response =
      "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  dir_.write("www/" + name, response);
}

void TlsFileServer::serve_redirect(const std::string& name, const std::string& location) {
  dir_.write("www/" + name, "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
}

std::string TlsFileServer::url(const std::string& name) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// The certificate is self-signed, so it serves as its own authority.
std::string TlsFileServer::ca_file() const { return (dir_.path() / "cert.pem").string(); }

}  // namespace mirovan::testing
