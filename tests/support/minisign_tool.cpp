/*
 * Drives the external minisign program to make a key pair and to sign data, exchanging everything
 * through files in the object's temporary folder. The constructor makes the key files that the
 * other methods depend on.
 */
#include "support/minisign_tool.hpp"

#include <chrono>
#include <stdexcept>

#include "shared/base64.hpp"
#include "support/process.hpp"
#include "support/tls_file_server.hpp"

namespace mirovan::testing {
namespace {

// A nonzero exit, a signal or the 30-second deadline all end in an exception that carries the
// tool's error text.
void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{find_program("minisign")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = run_process(argv, {}, std::chrono::seconds(30));
  if (!result.exited || result.exit_code != 0) throw std::runtime_error("minisign failed: " + result.standard_error);
}

}  // namespace

// -W makes a secret key without a password, so neither this run nor later signing stops to ask for
// one.
MinisignKey::MinisignKey() { run_minisign({"-G", "-W", "-p", dir_.str() + "/key.pub", "-s", dir_.str() + "/key.sec"}); }

std::string MinisignKey::public_key_text() const { return dir_.read("key.pub"); }

std::string MinisignKey::public_key_base64() const { return encode_base64(public_key_text()); }

std::string MinisignKey::sign(const std::string& data, bool legacy, const std::string& trusted_comment) const {
  const std::string file = dir_.write("signed.bin", data).string();
  std::vector<std::string> args{"-S", "-s", dir_.str() + "/key.sec", "-m", file, "-t", trusted_comment};
  if (legacy) args.emplace_back("-l");
  run_minisign(args);
  // minisign puts the signature beside the signed file, with .minisig added to its name.
  return dir_.read("signed.bin.minisig");
}

}  // namespace mirovan::testing
