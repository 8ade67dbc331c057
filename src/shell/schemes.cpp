// app:// serves the page bundle compiled into the binary; asset:// serves
// photos from the folders the core opened to the page.
#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "bridge/mime.hpp"
#include "bridge/protocol.hpp"
#include "shell/app.hpp"

namespace velmora::shell {
namespace {

// Resources are looked up under this prefix, so a request for "/index.html" reads
// "/velmora/ui/index.html" from the bundle compiled into the binary.
constexpr const char* kBundlePrefix = "/velmora/ui";

// Only the two schemes; inline styles because the page's framework adds
// its component styles as <style> elements.
constexpr const char* kContentSecurityPolicy =
    "default-src app:; script-src app:; style-src app: 'unsafe-inline'; img-src app: asset:; "
    "font-src app:; connect-src app: asset:; media-src app: asset:; object-src 'none'; "
    "base-uri app:; form-action 'none'; frame-ancestors 'none'";

// rfind at position 0 is a prefix test; these types get "; charset=utf-8" appended in finish.
bool is_text_type(std::string_view type) {
  return type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml" ||
         type == "application/manifest+json";
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
            const char* reason, std::string_view type, bool page) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string content_type(type);
  if (is_text_type(type)) content_type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (page) {
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  } else {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Answers with the reason phrase as a plain-text body, so 404 sends "Not Found". The bytes are not
// copied, so reason must outlive the stream; every caller passes a literal.
void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, bool page) {
  GBytes* bytes = g_bytes_new_static(reason, strlen(reason));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), status, reason,
         "text/plain", page);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Returns null when the path is not in the bundle; otherwise the caller owns the bytes.
GBytes* lookup(const std::string& path) {
  return g_resources_lookup_data((std::string(kBundlePrefix) + path).c_str(),
                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path;
  // A path that fails to decode becomes "/", which then serves the page.
  if (!percent_decode(url_path(webkit_uri_scheme_request_get_uri(request)), &path)) path = "/";
  // Routes are fragments, so any path that is not a file of the bundle is
  // the page itself.
  GBytes* bytes = nullptr;
  // The lookup runs only after the cheap checks pass: "/" and "/a/../b" go straight to the page,
  // "/main.js" is served if present, and "/library" falls back to index.html.
  if (path.empty() || path.back() == '/' || path.find("/../") != std::string::npos ||
      (bytes = lookup(path)) == nullptr) {
    path = "/index.html";
    bytes = lookup(path);
  }
  if (bytes == nullptr) {
    finish_text(request, 404, "Not Found", true);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The type comes from the final path, so a fallback gets the type of index.html.
  finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), 200, "OK",
         mime_type_for(path), true);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scope = static_cast<AssetScope*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.rfind("asset://localhost/", 0) != 0) {
    finish_text(request, 403, "Forbidden", false);
    return;
  }
  AssetScope::Decision d = scope->resolve(url_path(uri));
  if (d.status == AssetScope::Status::forbidden) {
    finish_text(request, 403, "Forbidden", false);
    return;
  }
  std::uint64_t size = 0;
  // Any decision other than ok or forbidden skips opening and answers 404, as does a negative
  // descriptor from open_checked.
  const int fd = d.status == AssetScope::Status::ok ? scope->open_checked(d.file, &size) : -1;
  if (fd < 0) {
    finish_text(request, 404, "Not Found", false);
    return;
  }
  // TRUE gives the stream ownership of the descriptor, so fd is closed when the stream is freed.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  finish(request, stream, static_cast<gint64>(size), 200, "OK",
         mime_type_for(d.file.filename().string()), false);
  g_object_unref(stream);
}

}  // namespace

void App::register_schemes() {
  webkit_web_context_register_uri_scheme(context_, "app", on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context_, "asset", on_asset_request, &scope_, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace velmora::shell
