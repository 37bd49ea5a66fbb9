// A real HTTPS server on 127.0.0.1 for transport tests: `openssl s_server -HTTP` serving the
// files of a folder, under a self-signed certificate made for this server. Each served file holds
// a whole HTTP response; `serve` writes one.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace mirovan::testing {

class TlsFileServer {
 public:
  TlsFileServer();
  ~TlsFileServer();
  TlsFileServer(const TlsFileServer&) = delete;
  TlsFileServer& operator=(const TlsFileServer&) = delete;

  // Answers GET /<name> with `status` and `body` (with a Content-Length header).
  void serve(const std::string& name, const std::string& body, int status = 200);
  // Answers GET /<name> with a 302 redirect to `location`.
  void serve_redirect(const std::string& name, const std::string& location);
  std::string url(const std::string& name) const;
  // The certificate to trust (a CA file holding only it).
  std::string ca_file() const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The absolute path of a program found on PATH; throws when it is not installed.
std::string find_program(const std::string& name);

}  // namespace mirovan::testing
