#pragma once
// Web addresses read as browsers read them (the WHATWG URL rules), so that what the shell checks
// is what WebKit will load: "https:example.com" is https://example.com/, "http://127.1/" is
// 127.0.0.1, a space inside a host is no address. Only absolute addresses are read (no base).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web_address {

struct Address {
  std::string scheme;              // lower case, without ":"
  std::string username, password;  // percent-encoded
  // Serialised: a lower-case ASCII domain, dotted IPv4, "[...]" IPv6, or an opaque host; none for
  // addresses without an authority (about:blank).
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;           // about:blank, mailto:...: the path is one text
  std::vector<std::string> path;      // segments, percent-encoded; one item when opaque
  std::optional<std::string> query, fragment;

  bool special() const;
  // The path as written in the address ("/a/b", or "blank" for about:blank).
  std::string path_text() const;
  // The whole address, as WebKit would load it.
  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp (a blob: address has its inner
  // http(s) address's origin); none when the origin is opaque.
  std::optional<std::string> origin() const;
};

// None when the text is no absolute address.
std::optional<Address> parse(std::string_view text);

// The origin of the address in `text`; none when it does not parse or its origin is opaque.
std::optional<std::string> origin_of(std::string_view text);

}  // namespace web_address
