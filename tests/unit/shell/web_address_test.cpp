#include "web_address/web_address.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string_view input;
  std::optional<std::string_view> href;  // none: no address
};

void expect_reads(const Case& c) {
  auto address = web_address::parse(c.input);
  if (!c.href) {
    EXPECT_FALSE(address.has_value()) << c.input << " read as " << address->href();
    return;
  }
  ASSERT_TRUE(address.has_value()) << c.input;
  EXPECT_EQ(address->href(), *c.href) << c.input;
  // What is written out reads back as itself.
  auto again = web_address::parse(address->href());
  ASSERT_TRUE(again.has_value()) << address->href();
  EXPECT_EQ(again->href(), address->href());
}

TEST(WebAddress, SchemesSlashesAndSpacesAsBrowsersReadThem) {
  const Case cases[] = {
      {"https:example.com", "https://example.com/"},
      {"https:/example.com/a", "https://example.com/a"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"HTTPS://EXAMPLE.com/Path", "https://example.com/Path"},
      {" https://a.test/ ", "https://a.test/"},
      {"\t\nhttps://a.\ntest/x\r", "https://a.test/x"},
      {"\x01https://a.test/\x1f", "https://a.test/"},
      {"https://a.test", "https://a.test/"},
      {"https://a.test?q", "https://a.test/?q"},
      {"https://a.test#f", "https://a.test/#f"},
      {"https://user:pa:ss@a.test/", "https://user:pa%3Ass@a.test/"},
      {"https://us@er@a.test/", "https://us%40er@a.test/"},
      {"https://:@a.test/", "https://a.test/"},
      {"https://@a.test/", "https://a.test/"},
      {"https://a@/", std::nullopt},
      {"https:///", std::nullopt},
      {"https://", std::nullopt},
      {"//a.test/", std::nullopt},
      {"/path", std::nullopt},
      {"", std::nullopt},
      {"1http://a.test/", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(WebAddress, HostsDomainsAndPorts) {
  const Case cases[] = {
      {"https://exa mple.com/", std::nullopt},
      {"https://exa%20mple.com/", std::nullopt},
      {"https://a<b.test/", std::nullopt},
      {"https://a^b.test/", std::nullopt},
      {"https://a%25b.test/", std::nullopt},
      {"https://a%41.test/", "https://aa.test/"},
      {"https://a..b/", "https://a..b/"},
      {"https://a.test./", "https://a.test./"},
      {"https://-a-.test/", "https://-a-.test/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"https://xn--a.example/", std::nullopt},
      {"https://ｅｘａｍｐｌｅ.com/", "https://example.com/"},
      {"https://faß.de/", "https://xn--fa-hia.de/"},
      {"https://\xef\xbf\xbd.test/", std::nullopt},
      {"https://a.test:443/", "https://a.test/"},
      {"http://a.test:80/", "http://a.test/"},
      {"http://a.test:0080/", "http://a.test/"},
      {"http://a.test:443/", "http://a.test:443/"},
      {"https://a.test:8443/", "https://a.test:8443/"},
      {"https://a.test:/", "https://a.test/"},
      {"https://a.test:65535/", "https://a.test:65535/"},
      {"https://a.test:65536/", std::nullopt},
      {"https://a.test:99999999999999999999/", std::nullopt},
      {"https://a.test:8x/", std::nullopt},
      {"https://:443/", std::nullopt},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(WebAddress, NumberHostsAreIPv4AndBracketsAreIPv6) {
  const Case cases[] = {
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://1.2.3.256/", std::nullopt},
      {"http://4294967296/", std::nullopt},
      {"http://0x100000000/", std::nullopt},
      {"http://09.0.0.1/", std::nullopt},
      {"http://1.2.3.09/", std::nullopt},
      {"http://foo.09/", std::nullopt},
      {"http://foo.0x/", std::nullopt},
      {"http://1.2.x/", "http://1.2.x/"},
      {"http://0x.0x.0/", "http://0.0.0.0/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0::0:2:3]/", "http://[1::2:3]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[:1]/", std::nullopt},
      {"http://[1:]/", std::nullopt},
      {"http://[::1.2.3]/", std::nullopt},
      {"http://[::01.2.3.4]/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[g::1]/", std::nullopt},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(WebAddress, PathsQueriesAndFragments) {
  const Case cases[] = {
      {"https://a.test/a/./b/../c", "https://a.test/a/c"},
      {"https://a.test/a/%2e/b/%2E%2e/c", "https://a.test/a/c"},
      {"https://a.test/../../x", "https://a.test/x"},
      {"https://a.test/a/..", "https://a.test/"},
      {"https://a.test/a/.", "https://a.test/a/"},
      {"https://a.test/a b\"<>`{}", "https://a.test/a%20b%22%3C%3E%60%7B%7D"},
      {"https://a.test/é", "https://a.test/%C3%A9"},
      {"https://a.test/?a b'\"", "https://a.test/?a%20b%27%22"},
      {"foo://a.test/?a b'", "foo://a.test/?a%20b'"},
      {"https://a.test/#a b`<", "https://a.test/#a%20b%60%3C"},
      {"https://a.test/?#", "https://a.test/?#"},
      {"about:blank", "about:blank"},
      {"about:srcdoc", "about:srcdoc"},
      {"about:blank#top", "about:blank#top"},
      {"ABOUT:blank?x", "about:blank?x"},
      {"data:text/html,<p>hi there</p>", "data:text/html,<p>hi there</p>"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"tovra-app://app/index.html#preview=3", "tovra-app://app/index.html#preview=3"},
      {"foo://ex ample/", std::nullopt},
      {"foo:/a/../b", "foo:/b"},
      {"foo:/.//p", "foo:/.//p"},
      {"file:///tmp/x.html", "file:///tmp/x.html"},
      {"file://localhost/tmp/x", "file:///tmp/x"},
      {"file:c:\\x", "file:///c:/x"},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(WebAddress, PartsAndOrigins) {
  auto address = web_address::parse("https://User:Pw@Sub.Example.COM:8443/a/b?q=1#f");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->scheme, "https");
  EXPECT_EQ(address->username, "User");
  EXPECT_EQ(address->password, "Pw");
  EXPECT_EQ(address->host, "sub.example.com");
  EXPECT_EQ(address->port, 8443);
  EXPECT_EQ(address->path_text(), "/a/b");
  EXPECT_EQ(address->query, "q=1");
  EXPECT_EQ(address->fragment, "f");
  EXPECT_TRUE(address->special());

  auto blank = web_address::parse("about:blank");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->host.has_value());
  EXPECT_TRUE(blank->opaque_path);
  EXPECT_EQ(blank->path_text(), "blank");

  const std::pair<std::string_view, std::optional<std::string_view>> origins[] = {
      {"https://Sub.Example.COM:8443/a", "https://sub.example.com:8443"},
      {"http://127.1:8000/x", "http://127.0.0.1:8000"},
      {"https:example.com", "https://example.com"},
      {"wss://a.test:443/", "wss://a.test"},
      {"ftp://a.test:21/", "ftp://a.test"},
      {"blob:https://a.test/uuid", "https://a.test"},
      {"blob:ftp://a.test/uuid", std::nullopt},
      {"blob:blob:https://a.test/uuid", std::nullopt},
      {"blob:nothing", std::nullopt},
      {"file:///x", std::nullopt},
      {"tovra-app://app/", std::nullopt},
      {"data:,x", std::nullopt},
  };
  for (const auto& [url, origin] : origins) {
    auto found = web_address::origin_of(url);
    EXPECT_EQ(found ? std::optional<std::string_view>(*found) : std::nullopt, origin) << url;
  }
}

// A space just before the query or fragment of an opaque path is written "%20", so that cutting
// those off leaves no path ending in a space; other spaces stay. Each row as WebKitGTK 2.50's own
// URL reads it (href, origin), which follows the URL rules here.
TEST(WebAddress, AnOpaquePathKeepsItsSpaceBeforeAQueryOrFragmentSeen) {
  struct Opaque {
    std::string_view input;
    std::string_view href;
    std::optional<std::string_view> origin;
  };
  const Opaque cases[] = {
      {"data:space ?test", "data:space%20?test", std::nullopt},
      {"data:space  ?test", "data:space %20?test", std::nullopt},
      {"data:space  #test", "data:space %20#test", std::nullopt},
      {"data:space ?test#test", "data:space%20?test#test", std::nullopt},
      {"non-spec:opaque  ?hi", "non-spec:opaque %20?hi", std::nullopt},
      {"about:blank ?q", "about:blank%20?q", std::nullopt},
      {"data:\t ?x", "data:%20?x", std::nullopt},
      {"data:a b c", "data:a b c", std::nullopt},
      {"data:a  b #", "data:a  b%20#", std::nullopt},
      {"mailto:a b?c d", "mailto:a b?c%20d", std::nullopt},
      {"data:x ", "data:x", std::nullopt},
      // The inner address of a blob is read with its space: no host has one, so no origin.
      {"blob:https://evil.com #", "blob:https://evil.com%20#", std::nullopt},
      {"blob:https://evil.com ?x", "blob:https://evil.com%20?x", std::nullopt},
      {"blob:https://evil.com#", "blob:https://evil.com#", "https://evil.com"},
      {"blob:https://a.test/x #f", "blob:https://a.test/x%20#f", "https://a.test"},
  };
  for (const auto& c : cases) {
    expect_reads({c.input, c.href});
    auto origin = web_address::origin_of(c.input);
    EXPECT_EQ(origin ? std::optional<std::string_view>(*origin) : std::nullopt, c.origin) << c.input;
  }
}

}  // namespace
