/*
 * Opens web pages, folders and text files in the desktop's default applications. Each opener first
 * checks its argument and turns it into a URI, and starts an application only when that succeeded;
 * errors come back as texts. Web addresses pass through web_page_uri, which decides what may be
 * opened, while local paths are tested with stat and encoded by file_uri_from_path.
 */
#include "platform/desktop/open_uri.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/desktop/file_uri.h"
#include "platform/os_error.h"

namespace vandu::platform {
namespace {

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GlibText = std::unique_ptr<char, GFree>;

struct AppInfoUnref {
  void operator()(GAppInfo* info) const { g_object_unref(info); }
};

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool is_loopback(const char* host) {
  return g_ascii_strcasecmp(host, "localhost") == 0 || g_str_equal(host, "127.0.0.1") ||
         g_str_equal(host, "::1");
}

[[nodiscard]] std::expected<void, std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> web_page_uri(std::string_view address) {
  const std::string text(address);
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) {
    return std::unexpected(std::string("not a valid web address"));
  }
  // g_uri_parse accepts only absolute URIs, so a scheme is present here; a host need not be, as in
  // a mailto URI.
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') {
    return std::unexpected(std::string("not a valid web address"));
  }
  const bool https = g_ascii_strcasecmp(scheme, "https") == 0;
  const bool local_http = g_ascii_strcasecmp(scheme, "http") == 0 && is_loopback(host);
  if (!https && !local_http) {
    return std::unexpected(
        std::string("only https addresses are opened (plain http only for 127.0.0.1, [::1] "
                    "and localhost)"));
  }
  // The result is rebuilt from the parsed parts that were checked, not copied from the input.
  GlibText normal(g_uri_to_string(uri.get()));
  return std::string(normal.get());
}

[[nodiscard]] std::expected<void, std::string> open_web_page(std::string_view address) {
  auto uri = web_page_uri(address);
  if (!uri) {
    return std::unexpected(std::move(uri.error()));
  }
  return launch(*uri);
}

[[nodiscard]] std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) {
    return std::unexpected(std::string("not an absolute path"));
  }
  // stat follows symbolic links, so a link to a folder passes.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return std::unexpected(OsError::last().text());
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(std::string("not a folder"));
  }
  auto uri = file_uri_from_path(folder);
  if (!uri) {
    return std::unexpected(uri.error().text());
  }
  return launch(*uri);
}

[[nodiscard]] std::expected<void, std::string> open_text_file(const std::filesystem::path& file) {
  if (!file.is_absolute()) {
    return std::unexpected(std::string("not an absolute path"));
  }
  struct stat info {};
  // A file that does not exist (ENOENT) is still handed on to the editor; other failures, such as
  // a parent folder that may not be entered, are reported.
  if (::stat(file.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      return std::unexpected(std::string("not a regular file"));
    }
  } else if (errno != ENOENT) {
    return std::unexpected(OsError::last().text());
  }
  auto uri = file_uri_from_path(file);
  if (!uri) {
    return std::unexpected(uri.error().text());
  }
  // The plain-text editor is used whatever the file's own type, so an .html file opens as text.
  // Only without such an editor does launch leave the choice to the desktop's default for the URI.
  std::unique_ptr<GAppInfo, AppInfoUnref> editor(
      g_app_info_get_default_for_type("text/plain", FALSE));
  if (!editor) {
    return launch(*uri);
  }
  // A list of one element on the stack: the braces set its links to null, and its data borrows the
  // buffer of `uri`, which outlives the call.
  GList uris{};
  uris.data = uri->data();
  GError* error = nullptr;
  if (!g_app_info_launch_uris(editor.get(), &uris, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace vandu::platform
