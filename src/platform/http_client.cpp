/*
 * Runs one blocking libcurl transfer per call and returns the body as a string or an error. GET
 * and POST both go through perform, which checks the scheme, sets up a fresh easy handle, runs it
 * and then turns flags, curl code and HTTP status into one result. While curl runs, it calls back
 * into receive and check_cancel, which share a Transfer on perform's stack with it. The callbacks
 * can only signal failure to curl by return value, so they leave the precise cause in that struct.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace mirovan {
namespace {

constexpr const char* kUserAgent = "mirovan/" MIROVAN_VERSION;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* easy = nullptr;
  const HttpRequestOptions* options = nullptr;
  std::string body;
  bool started = false;
  bool too_large = false;
  bool callback_failed = false;
};

// The flag is set before the callback runs, so on_start is never called twice, even if it throws.
// An unannounced length stays -1 and reaches the callback as nullopt, while an announced 0 is
// passed on as 0.
void start_once(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.options->on_start) return;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  t.options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

// libcurl is C: nothing may unwind through it, so a throwing callback aborts the transfer.
size_t receive(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    // Tested before appending, so body never exceeds the limit. With max_bytes 1000 and 900 bytes
    // held, a piece of 100 fits exactly and a piece of 101 aborts. Returning a count other than n
    // makes curl stop with a write error.
    if (t.body.size() + n > t.options->max_bytes) {
      t.too_large = true;
      return 0;
    }
    start_once(t);
    t.body.append(data, n);
    if (t.options->on_chunk) t.options->on_chunk(n);
    return n;
  } catch (...) {
    t.callback_failed = true;
    return 0;
  }
}

// A nonzero return makes curl abort the transfer, and check then reports curl's own text for that
// code.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto& t = *static_cast<Transfer*>(user);
  return t.options->cancel != nullptr && t.options->cancel->load() ? 1 : 0;
}

Status check(CURLcode code) {
  if (code == CURLE_OK) return {};
  return AppError::message(std::string("HTTP request failed: ") + curl_easy_strerror(code));
}

Result<std::string> perform(const std::string& url, const std::string* post_body, const HttpRequestOptions& options) {
  if (!http_scheme_allowed(url, options.allow_plain_http)) {
    return AppError::message("refusing a URL that does not use https: " + url);
  }
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return AppError::message("cannot create an HTTP transfer");
  std::unique_ptr<curl_slist, ListFree> headers;
  std::vector<std::string> lines = options.headers;
  // A header name with no value tells curl to drop its own Expect header, so a larger POST does
  // not wait for a 100 Continue.
  lines.emplace_back("Expect:");
  for (const std::string& line : lines) {
    // On failure the old list is untouched and still owned by headers. On success the returned
    // head is usually the same pointer, so ownership is released first; otherwise reset would free
    // the list it is about to hold.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return AppError::message("cannot build HTTP headers");
    (void)headers.release();
    headers.reset(appended);
  }

  Transfer t;
  t.easy = easy.get();
  t.options = &options;
  const char* schemes = options.allow_plain_http ? "http,https" : "https";
  CURL* h = easy.get();
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_URL, url.c_str())));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes)));
  // Redirect targets have their own protocol setting; without it an https URL could be redirected
  // to plain http.
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L)));
  if (!options.ca_file.empty()) MV_TRY(check(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str())));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get())));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes))));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_TIMEOUT, options.total_timeout_seconds)));
  // Fails the transfer when the average speed stays under 1 byte per second for this many seconds.
  if (options.stall_timeout_seconds > 0) {
    MV_TRY(check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L)));
    MV_TRY(check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_seconds)));
  }
  if (post_body != nullptr) {
    // Curl keeps this pointer without copying, so the body must outlive the transfer. The explicit
    // size lets it contain zero bytes.
    MV_TRY(check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data())));
    MV_TRY(check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()))));
  }
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t)));
  // Curl skips the progress callback by default, and cancellation depends on it.
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_cancel)));
  MV_TRY(check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t)));

  const CURLcode code = curl_easy_perform(h);
  // The flags are read before the curl code, which would show only a generic write error after
  // receive returned 0.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return AppError::message("the answer is larger than " + std::to_string(options.max_bytes) + " bytes");
  }
  if (t.callback_failed) return AppError::message("HTTP request failed: out of memory");
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return AppError::message("the server answered HTTP " + std::to_string(status));
  }
  MV_TRY(check(code));
  long status = 0;
  MV_TRY(check(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status)));
  // Curl itself fails only statuses from 400 up, so this catches the rest, such as a 302 with
  // redirects off. Its body may already have triggered on_start and on_chunk.
  if (status < 200 || status > 299) return AppError::message("the server answered HTTP " + std::to_string(status));
  try {
    start_once(t);  // an empty body still starts
  } catch (...) {
    return AppError::message("HTTP request failed: out of memory");
  }
  return std::move(t.body);
}

}  // namespace

bool http_scheme_allowed(std::string_view url, bool allow_plain_http) {
  auto has_scheme = [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  };
  return has_scheme("https://") || (allow_plain_http && has_scheme("http://"));
}

Result<std::string> http_get(const std::string& url, const HttpRequestOptions& options) {
  return perform(url, nullptr, options);
}

// A non-null pointer is what selects POST, so an empty body is still sent as a POST.
Result<std::string> http_post(const std::string& url, const std::string& body, const HttpRequestOptions& options) {
  return perform(url, &body, options);
}

}  // namespace mirovan
