/*
 * Answers the page's requests on the app's own scheme. A request arrives on the main thread, is
 * checked against the host and counted, then goes to a worker that fetches the asset; the answer
 * is sent back on the main thread. Serving a document also starts workers on the files it links,
 * and later requests collect their results from the shared prepared store. The policy and host are
 * set at registration, before requests can come.
 */
#include "platform/scheme.hpp"

#include "config/assets.hpp"
#include "config/prepared_assets.hpp"
#include "platform/test_hooks.hpp"

#include <libsoup/soup.h>

namespace platform {

namespace {

std::string policy_text;
std::string page_host;
std::map<std::string, int> asked_counts;

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& media_type) {
  const bool document = media_type == "text/html";
  // The bytes move into the stream: a script of a megabyte is not copied again.
  auto* owned = new std::string(std::move(body));
  // The bytes point into the string without copying, so it is deleted only when their last
  // reference goes, which may be after this function has returned.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", media_type.c_str());
  // The media type has to be exactly "text/html" for the policy to be sent.
  if (document) soup_message_headers_append(headers, "Content-Security-Policy", policy_text.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Belongs to one task: the worker fills in served, and the main thread reads it after the task has
// returned, so no lock is needed.
struct AskedAsset {
  WebKitURISchemeRequest* request;
  std::string path;
  std::expected<std::optional<config::Served>, std::string> served;
};

// Runs when the task lets go of its data, dropping the reference that kept the request alive for
// the worker's answer.
void forget_asked(gpointer data) {
  auto* asked = static_cast<AskedAsset*>(data);
  g_object_unref(asked->request);
  delete asked;
}

config::PreparedAssets& prepared() {
  static config::PreparedAssets assets;
  return assets;
}

void prepare_asset(GTask* task, gpointer, gpointer data, GCancellable*) {
  const std::string key = static_cast<const char*>(data);
  // Whatever serve returns is handed over, an error included, so a request for the key gets the
  // same outcome.
  prepared().made(key, config::serve(key));
  g_task_return_boolean(task, TRUE);
}

// The document's scripts and style sheet are decompressed while the document goes to the page,
// which asks for them once it has read it: on two busy cores that took 12-20 ms after the ask.
void prepare_linked_assets(const std::string& document) {
  const auto keys = config::linked_assets(document);
  // All the keys are announced before the first worker starts, so a request can wait for a file
  // whose worker has not yet run.
  prepared().expect(keys);
  for (const auto& key : keys) {
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, g_strdup(key.c_str()), g_free);
    g_task_run_in_thread(task, prepare_asset);
    // The running thread holds a reference of its own, so this one can go at once.
    g_object_unref(task);
  }
}

void decompress_asset(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* asked = static_cast<AskedAsset*>(data);
  const std::string key = config::asset_key(asked->path);
  // A file still being made is waited for; past the patience it is made here as well.
  if (auto ready = prepared().take(key, std::chrono::seconds(2)))
    asked->served = std::move(*ready);
  else
    asked->served = config::serve(asked->path);
  // Done before the task returns: the linked files are announced before the document reaches the
  // page and the page can ask for them.
  if (asked->served && *asked->served && (*asked->served)->media_type == "text/html")
    prepare_linked_assets((*asked->served)->bytes);
  g_task_return_boolean(task, TRUE);
}

void served_asset(GObject*, GAsyncResult* result, gpointer) {
  auto* asked = static_cast<AskedAsset*>(g_task_get_task_data(G_TASK(result)));
  auto& served = asked->served;
  // The outer expected holds a failure (500), the empty optional an unknown path (404), and a
  // value the asset, whose bytes are moved out.
  if (!served)
    finish(asked->request, 500, "Internal Server Error", served.error(), "text/plain");
  else if (!*served)
    finish(asked->request, 404, "Not Found", "Not found", "text/plain");
  else
    finish(asked->request, 200, "OK", std::move((*served)->bytes), (*served)->media_type);
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The closing slash makes the host match as a whole: with the host "app", a URI on "app2" is
  // answered 404.
  const std::string expected_start =
      std::string(webkit_uri_scheme_request_get_scheme(request)) + "://" + page_host + "/";
  if (!uri || !std::string_view(uri).starts_with(expected_start)) {
    finish(request, 404, "Not Found", "Not found", "text/plain");
    return;
  }
  const std::string_view asked = path ? path : "/";
  // Counted before the asset is looked up, so test pages and unknown paths count too, while
  // requests for another host do not.
  ++asked_counts[std::string(asked)];
  if (const auto& test_page = test_hooks().page)
    if (auto page = test_page(asked)) {
      finish(request, 200, "OK", std::move(*page), config::media_type(asked));
      return;
    }
  // The asset is decompressed on a worker thread, so the main thread goes on drawing and
  // answering the page meanwhile; the request is finished back on the main thread.
  GTask* task = g_task_new(nullptr, nullptr, served_asset, nullptr);
  g_task_set_task_data(task, new AskedAsset{g_object_ref(request), std::string(asked), {}}, forget_asked);
  g_task_run_in_thread(task, decompress_asset);
  g_object_unref(task);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const config::AppContext& app_context) {
  policy_text = config::policy_with_hashes(app_context.policy, config::script_hashes());
  page_host = app_context.host;
  webkit_web_context_register_uri_scheme(context, app_context.scheme.c_str(), serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_context.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_context.scheme.c_str());
}

// Empty until register_app_scheme has run.
const std::string& served_policy() { return policy_text; }

const std::map<std::string, int>& asked_paths() { return asked_counts; }

}  // namespace platform
