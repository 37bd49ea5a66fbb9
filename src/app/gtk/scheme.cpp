// The application scheme: serves the embedded front end to the web views.
#include "app/assets.hpp"
#include "app/gtk/shell_parts.hpp"

namespace mirovan::gtk {

namespace {

// The request's path alone picks the asset, and a null path counts as "/". The body, its type and
// the page policy then go back in one 200 response.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<DesktopShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = resolve_asset_request(shell->context().assets, path != nullptr ? path : "/");
  if (!response) {
    // An unknown path ends the request with an error, so it is not left open. The error is still
    // ours afterwards and has to be freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read the size before the move, which leaves the old string's contents unspecified.
  const gsize size = response->bytes.size();
  // The heap string backs the GBytes without a copy. Its free function deletes the string with the
  // last reference, so the stream may still read after this function returns.
  auto* owned = new std::string(std::move(response->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  // Also as a header, so the page's own fetches see the type; the policy goes with every answer.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", shell->content_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The shell goes in as bare user data with no destroy notify, so it must outlive every request the
// context serves.
void register_app_scheme(WebKitWebContext* web_context, DesktopShell* shell) {
  webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve_app_scheme, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

std::string app_url(std::string_view path) {
  std::string url = std::string(kAppScheme) + "://localhost";
  if (path.empty() || path.front() != '/') url += '/';
  return url + std::string(path);
}

}  // namespace mirovan::gtk
