#include "monitoring/transport.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace mirovan {
namespace {

constexpr const char* kClientName = "mirovan/" MIROVAN_VERSION;

// The answer's body is not needed; without this libcurl would print it to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) noexcept {
  return size * count;
}

int check_cancel(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  try {
    return static_cast<const std::atomic<bool>*>(data)->load() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Status check(CURLcode code) {
  if (code == CURLE_OK) return {};
  return AppError::io_message(curl_easy_strerror(code));
}

}  // namespace

Status post_envelope(const Dsn& dsn, const std::string& envelope, const std::atomic<bool>& cancel) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return AppError::io_message("cannot create an HTTP transfer");
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const std::string& line : {std::string("Content-Type: application/x-sentry-envelope"),
                                  "X-Sentry-Auth: " + auth_header(dsn, kClientName), std::string("Expect:")}) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return AppError::io_message("cannot build HTTP headers");
    headers.release();
    headers.reset(appended);
  }

  const std::string url = envelope_url(dsn);
  CURL* h = easy.get();
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_URL, url.c_str())));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https")));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get())));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_USERAGENT, kClientName)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope.data())));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()))));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_cancel)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel))));
  MV_TRY(check(curl_easy_perform(h)));

  long status = 0;
  MV_TRY(check(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status)));
  if (status < 200 || status > 299) {
    return AppError::io_message("error-reporting service answered HTTP " + std::to_string(status));
  }
  return {};
}

}  // namespace mirovan
