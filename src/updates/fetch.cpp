/*
 * Performs one HTTPS GET with libcurl, loaded on first use, and gives back status, reason and
 * body. fetch blocks its thread while curl_easy_perform calls back into three functions: take
 * gathers the body up to the cap, header keeps the reason phrase, and progress stops the transfer
 * on cancellation. Sink carries the body and the overflow mark from take to fetch. An HTTP error
 * such as 404 still comes back as a Response, so the caller must look at the status.
 */
#include "updates/fetch.hpp"

#include "lazy_library/lazy_library.hpp"
#include "runtime/runtime.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <memory>
#include <mutex>

namespace updates {

namespace {

struct Sink {
  std::string body;
  std::size_t cap;
  // Tells a stop at the cap from other write failures, which libcurl reports with the same code.
  bool over = false;
};

std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the body does not exceed the cap: with a cap of 10 and 8 bytes
  // held, 2 more fit and 3 end the transfer.
  if (sink->body.size() + n > sink->cap) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

// Ends the transfer when the blocking pool asks its work to stop (the app is exiting).
int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return runtime::BlockingPool::cancelled() ? 1 : 0;
}

// libcurl calls this for each header line, which is not null-terminated. "HTTP/1.1 404 Not Found"
// has its second space at 12, so the reason is "Not Found"; with no second space it stays empty.
std::size_t header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::string_view line(data, size * count);
  // A status line: "HTTP/x y reason"; each response of a redirect chain starts afresh.
  if (line.starts_with("HTTP/")) {
    auto* reason = static_cast<std::string*>(user);
    reason->clear();
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) {
      auto text = line.substr(second + 1);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
      *reason = std::string(text);
    }
  }
  return size * count;
}

}  // namespace

std::expected<void, std::string> https_only(std::string_view url) {
  char* scheme = g_uri_parse_scheme(std::string(url).c_str());
  // A null scheme means the text has none; the comparison takes "HTTPS" as well, since schemes
  // ignore case.
  const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  g_free(scheme);
  if (!https) return std::unexpected(std::string("the update address does not use https"));
  return {};
}

namespace {

// libcurl is loaded at the first fetch, not at start: it and what it links take a noticeable part
// of the start, and the first update check runs after the set-up step, off the start path.
// clang-format off
#define CURL_FUNCTIONS(X)                                                                            \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_perform)  \
  X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)
// clang-format on

struct Curl {
  CURL_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Curl, std::string>& loaded_curl() {
  // A function-local static runs this once even when two threads fetch at the same time, so
  // curl_global_init is not repeated here.
  static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
    auto curl = TOVRA_LAZY_LOAD(Curl, CURL_FUNCTIONS, "libcurl.so.4", "the HTTP client");
    if (curl) curl->curl_global_init(CURL_GLOBAL_DEFAULT);  // the library stays loaded for the life of the process
    return curl;
  }();
  return loaded;
}

}  // namespace

std::expected<Response, std::string> fetch(std::string_view url, std::string_view accept, const FetchLimits& limits) {
  if (auto checked = https_only(url); !checked) return std::unexpected(checked.error());
  const auto& library = loaded_curl();
  if (!library) return std::unexpected(library.error());
  const Curl& api = *library;
  // Locals under libcurl's own names, so that the calls below go through the loaded pointers and
  // need no linked symbol.
  const auto curl_easy_setopt = api.curl_easy_setopt;
  const auto curl_easy_strerror = api.curl_easy_strerror;

  std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> curl(api.curl_easy_init(), api.curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client did not start"));
  const std::string address(url);
  const std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, decltype(&::curl_slist_free_all)> headers(
      api.curl_slist_append(nullptr, accept_header.c_str()), api.curl_slist_free_all);
  Sink sink{.body = {}, .cap = limits.max_bytes};
  Response response;
  char problem[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // https_only saw just the first address; this holds redirects to https as well.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
  // transfer is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tovra-desktop-updater");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.timeout.count()));
  // Refuses early a body whose announced length is too large; take covers one that announces none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // Keeps libcurl from using signals for timeouts, which do not go well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.reason);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, problem);
  // Progress calls are off by default; without this, the cancellation check would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);

  const CURLcode done = api.curl_easy_perform(c);
  // Comes first because a stop in take leaves `done` as a write error, whose text would hide the
  // cause.
  if (sink.over || done == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected("the update host sent more than " + std::to_string(limits.max_bytes) + " bytes");
  if (done == CURLE_ABORTED_BY_CALLBACK)
    return std::unexpected(std::string("the transfer was stopped: the app is quitting"));
  if (done != CURLE_OK) return std::unexpected(std::string(problem[0] ? problem : curl_easy_strerror(done)));
  api.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace updates
