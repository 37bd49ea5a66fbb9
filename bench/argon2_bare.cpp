// The bare libargon2 call with the workspace key's costs (Argon2id, version 0x13, 19,456 KiB,
// 2 passes, 1 lane, 32 bytes), the peer of the unlock phase.
//
//   argon2_bare REPS   ->  {"times_ms":[...]}
#include <argon2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 0;
  if (reps < 1) {
    std::fprintf(stderr, "usage: argon2_bare REPS\n");
    return 2;
  }
  const char* passphrase = "correct horse battery staple";
  std::uint8_t salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  std::uint8_t out[32];
  std::string times;
  for (int i = 0; i <= reps; ++i) {  // the first run warms up
    const auto start = std::chrono::steady_clock::now();
    const int rc = argon2_hash(2, 19456, 1, passphrase, std::strlen(passphrase), salt, sizeof salt, out, sizeof out,
                               nullptr, 0, Argon2_id, ARGON2_VERSION_13);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != ARGON2_OK) {
      std::fprintf(stderr, "argon2: %s\n", argon2_error_message(rc));
      return 1;
    }
    if (i == 0) continue;
    if (!times.empty()) times += ",";
    times += std::to_string(ms);
  }
  std::printf("{\"times_ms\":[%s]}\n", times.c_str());
  return 0;
}
