/*
 * Orders version texts, picks one release out of a JSON manifest, and fills the current version
 * into the address of an update check. parse is the gate for versions: compare_versions and
 * read_manifest both refuse what it refuses, and the comparisons rely on the forms it lets
 * through, above all on numbers without leading zeros. Unusable versions and manifests come back
 * as an empty optional or an error text, with no partial Release.
 */
#include "updates/manifest.hpp"

#include <glib.h>

#include <charconv>
#include <vector>

namespace updates {

namespace {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

bool numeric(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps empty parts, so that the callers can refuse them: "1..2" gives "1", "", "2", and an empty
// text gives one empty part.
std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    auto end = text.find(by, at);
    parts.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// parse sets `no_leading_zero` for pre-release parts, where "01" is refused; build parts may have
// it.
bool identifiers_ok(const std::vector<std::string>& parts, bool no_leading_zero) {
  for (const auto& part : parts) {
    if (part.empty()) return false;
    for (char c : part)
      if (!g_ascii_isalnum(c) && c != '-') return false;
    if (no_leading_zero && numeric(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

std::optional<SemVer> parse(std::string_view text) {
  SemVer v;
  // The build part is taken off first, as it may hold dashes: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(split(v.build, '.'), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    if (!identifiers_ok(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto& part = core[i];
    if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    // The digits are checked already, so this catches a number too large for 64 bits.
    if (error != std::errc()) return std::nullopt;
  }
  return v;
}

int order(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = numeric(a), bn = numeric(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10" and numbers
    // of any length compare without overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  // Numbers rank below identifiers with letters or dashes: "1.0.0-1" comes before "1.0.0-rc".
  if (an != bn) return an ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

// Gives no value when either text is not a version; a caller must tell that from 0, which means
// equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse(a), y = parse(b);
  if (!x || !y) return std::nullopt;
  if (int c = order(x->major, y->major)) return c;
  if (int c = order(x->minor, y->minor)) return c;
  if (int c = order(x->patch, y->patch)) return c;
  // A version without a pre-release part ranks above one with it.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  // The first differing identifier decides. When all shared ones match, the longer list ranks
  // higher: rc.1 is below rc.1.1.
  for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i)
    if (int c = compare_identifier(x->pre[i], y->pre[i])) return c;
  if (x->pre.size() != y->pre.size()) return x->pre.size() < y->pre.size() ? -1 : 1;
  // Build texts break the last tie, byte by byte, with an absent one ranking lowest; 0 is left for
  // identical texts.
  return x->build.compare(y->build) < 0 ? -1 : x->build.compare(y->build) > 0 ? 1 : 0;
}

std::expected<Release, std::string> read_manifest(const nlohmann::json& manifest, std::string_view platform) {
  if (!manifest.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  Release release;
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string() || !parse(version->get_ref<const std::string&>()))
    return std::unexpected(std::string("the update manifest has no valid `version`"));
  release.version = version->get<std::string>();
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    release.notes = notes->get<std::string>();

  const nlohmann::json* source = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object())
      return std::unexpected(std::string("the update manifest's `platforms` is not an object"));
    // The "-app" entry wins over the plain one, and once found it is not passed over, even when it
    // is no object. With `platforms` present, a top-level `url` is not used.
    auto entry = platforms->find(std::string(platform) + "-app");
    if (entry == platforms->end()) entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
      return std::unexpected("the update manifest has no release for " + std::string(platform));
    source = &*entry;
  }
  // An empty text sets nothing: it could only fail later, as a download or a signature check.
  auto url = source->find("url");
  if (url == source->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto signature = source->find("signature");
  if (signature == source->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return release;
}

std::string this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::string check_address(std::string_view endpoint, std::string_view version) {
  // Escapes all but unreserved characters, so the + in "1.0.0+a" becomes %2B and cannot be read as
  // a space in a query. The returned text belongs to the caller, hence the g_free after the copy.
  char* escaped = g_uri_escape_string(std::string(version).c_str(), nullptr, FALSE);
  const std::string value = escaped;
  g_free(escaped);
  std::string out(endpoint);
  for (std::string_view placeholder : {"{{current_version}}", "%7B%7Bcurrent_version%7D%7D"}) {
    // The search goes on behind the inserted text, so it ends even if that text holds the
    // placeholder itself.
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
      out.replace(at, placeholder.size(), value);
  }
  return out;
}

}  // namespace updates
