/*
 * Tests the sign-in steps at two levels. The first tests call the plain rules directly: reading a
 * request, which pages a window may show, which cookies a page is sent, when the wanted ones are
 * ready, and the deadline. The later ones run whole steps through sign_in::answer on a runtime,
 * with window objects that either answer every call at once or drop every answer. FakeWindows also
 * records what a step did, so the tests can check the focusing, closing and cookie reads behind an
 * answer.
 */
#include "sign_in/sign_in.hpp"
#include "sign_in/rules.hpp"
#include "support/async.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace {

using nlohmann::json;

TEST(SignIn, ReadsEachKindAndNamesTheFirstProblem) {
  EXPECT_EQ(sign_in::parse_sign_in({{"kind", "signIn.open"}, {"title", "Mail"}, {"url", "https://a.example/login"}}),
            sign_in::SignIn(sign_in::Open{"Mail", "https://a.example/login"}));
  // The u suffix stores the number as unsigned, which is also how nlohmann's parser stores a whole
  // number that is not negative.
  EXPECT_EQ(sign_in::parse_sign_in({{"kind", "signIn.wait"},
                                    {"cookies", {"sid"}},
                                    {"window", "sign-in-2"},
                                    {"url", "http://localhost:8080/app"},
                                    {"withinMs", 1500u}}),
            sign_in::SignIn(
                sign_in::Wait{{"sid"}, "sign-in-2", "http://localhost:8080/app", std::chrono::milliseconds(1500)}));
  // The prefix alone is accepted as a window label; a label without it, such as main, is refused
  // below.
  EXPECT_EQ(sign_in::parse_sign_in({{"kind", "signIn.show"}, {"window", "sign-in-"}}),
            sign_in::SignIn(sign_in::Show{"sign-in-"}));
  EXPECT_EQ(sign_in::parse_sign_in({{"kind", "signIn.close"}, {"window", "sign-in-9"}}),
            sign_in::SignIn(sign_in::Close{"sign-in-9"}));

  // A complete, valid request. The helper below copies it and replaces one field, so a refusal can
  // only come from that field.
  const json wait = {{"kind", "signIn.wait"},
                     {"cookies", {"sid"}},
                     {"window", "sign-in-1"},
                     {"url", "https://a.example/"},
                     {"withinMs", 10u}};
  auto with = [&](const char* key, json value) {
    json request = wait;
    request[key] = std::move(value);
    return request;
  };
  struct Case {
    json request;
    std::string problem;
  };
  const std::string bad_url = "url must be an https page, or http on this computer.";
  // Each request has a single fault, and the message must match word for word. Plain http is
  // refused for another host and also for [::1], so the IPv6 loopback address does not count as
  // this computer here.
  const Case cases[] = {
      {{{"kind", "signIn.open"}, {"url", "https://a.example/"}}, "title is required."},
      {{{"kind", "signIn.open"}, {"title", 3}, {"url", "https://a.example/"}}, "title must be text."},
      {{{"kind", "signIn.open"}, {"title", "t"}}, "url is required."},
      {{{"kind", "signIn.open"}, {"title", "t"}, {"url", "http://example.com/"}}, bad_url},
      {{{"kind", "signIn.open"}, {"title", "t"}, {"url", "http://[::1]:8080/"}}, bad_url},
      {{{"kind", "signIn.open"}, {"title", "t"}, {"url", "ftp://localhost/"}}, bad_url},
      {{{"kind", "signIn.open"}, {"title", "t"}, {"url", "https://exa mple.com/"}}, bad_url},
      {with("cookies", json::array()), "cookies must name at least one cookie."},
      {with("cookies", {"a", 1}), "cookies must be a list of text."},
      {with("window", "main"), "window must be a sign-in window."},
      {with("window", 7), "window must be text."},
      {with("withinMs", -1), "withinMs must be a whole number of milliseconds."},
      {with("withinMs", 1.5), "withinMs must be a whole number of milliseconds."},
      {{{"kind", "signIn.peek"}}, "kind \"signIn.peek\" is not a request the window knows."},
  };
  for (const auto& c : cases) {
    auto read = sign_in::parse_sign_in(c.request);
    // Stops at the first request that is wrongly accepted, because there is no error to read from
    // it.
    ASSERT_FALSE(read) << c.request;
    EXPECT_EQ(read.error(), c.problem) << c.request;
  }
}

TEST(SignIn, AddressesAreReadAsBrowsersReadThemAndOpenedAsWritten) {
  const std::string bad_url = "url must be an https page, or http on this computer.";
  const std::pair<std::string, std::string> read[] = {
      {"https:example.com", "https://example.com/"},
      {" https://a.test/ ", "https://a.test/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1:8080/cb", "http://127.0.0.1:8080/cb"},
      {"HTTP://LOCALHOST:5000/a/../b", "http://localhost:5000/b"},
      {"https://Bücher.example/login", "https://xn--bcher-kva.example/login"},
  };
  for (const auto& [url, written] : read) {
    EXPECT_EQ(sign_in::parse_sign_in({{"kind", "signIn.open"}, {"title", "t"}, {"url", url}}),
              sign_in::SignIn(sign_in::Open{"t", written}))
        << url;
    // A wait must rewrite its address in the same way as an open, since cookies are matched
    // against that host.
    auto wait = sign_in::parse_sign_in(
        {{"kind", "signIn.wait"}, {"cookies", {"sid"}}, {"window", "sign-in-1"}, {"url", url}, {"withinMs", 1u}});
    ASSERT_TRUE(wait) << url;
    EXPECT_EQ(std::get<sign_in::Wait>(*wait).url, written);
  }
  for (std::string url : {"https://exa mple.com/", "https://a<b.test/", "http://128.0.0.1/", "http://127.0.0.1.1/",
                          "http://[::1]/", "https://", "https:///", "//a.test/", "https://a.test:99999/"}) {
    auto opened = sign_in::parse_sign_in({{"kind", "signIn.open"}, {"title", "t"}, {"url", url}});
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), bad_url) << url;
  }
}

TEST(SignIn, WindowsShowOnlySignInPagesAndBlankOnes) {
  for (std::string_view url : {"https://accounts.example/x", "http://localhost:5000/cb?code=1", "http://127.0.0.1/",
                               "about:blank", "about:srcdoc#x"})
    EXPECT_TRUE(sign_in::may_show(url)) << url;
  // The host is compared whole, so localhost.example is not localhost, and of the about pages only
  // the blank kinds pass, not about:config.
  for (std::string_view url : {"http://example.com/", "http://localhost.example/", "about:config", "file:///etc/hosts",
                               "tovra-app://app/index.html", "data:text/html,x"})
    EXPECT_FALSE(sign_in::may_show(url)) << url;
}

TEST(SignIn, CookiesGoToTheirDomainAndSecureOnesOnlyOverSafeSchemes) {
  struct Case {
    std::optional<std::string> domain;
    bool secure;
    std::string_view url;
    bool sent;
  };
  // Leading dots do not count, and a domain covers its subdomains only at a dot: example.com
  // covers a.b.example.com but not badexample.com. A cookie without a domain is sent nowhere. A
  // secure cookie needs https, except on this computer, where http will do.
  const Case cases[] = {
      {".example.com", false, "https://example.com/", true},
      {"..example.com", false, "https://a.b.example.com/", true},
      {".example.com", false, "https://badexample.com/", false},
      {"example.com", false, "https://example.org/", false},
      {std::nullopt, false, "https://example.com/", false},
      {".example.com", true, "http://example.com/", false},
      {".example.com", true, "https://example.com/", true},
      {"localhost", true, "http://localhost:8080/", true},
      {"127.0.0.1", true, "http://127.0.0.1/", true},
      {"127.0.0.1", true, "http://127.1/", true},
      {".example.com", false, "https:example.com", true},
      {"Example.com", false, "https://example.com/", false},  // byte for byte; hosts come lower-cased
  };
  for (const auto& c : cases)
    EXPECT_EQ(sign_in::is_sent_to(c.domain, c.secure, c.url), c.sent) << c.domain.value_or("(none)") << " " << c.url;
}

TEST(SignIn, CookiesAreReadyWhenEveryWantedOneHasAValue) {
  using sign_in::Cookie;
  const std::string url = "https://mail.example.com/";
  // Only sid is wanted. The cookie of elsewhere.com must stay out of the result, while theme must
  // be in it although nobody asked for it.
  std::vector<Cookie> jar{{"sid", "", ".example.com", false},
                          {"other", "x", ".elsewhere.com", false},
                          {"theme", "dark", "mail.example.com", false}};
  EXPECT_EQ(sign_in::cookies_ready(jar, {"sid"}, url), std::nullopt) << "an empty value keeps waiting";
  jar.push_back({"sid", "s2", "example.com", false});
  auto ready = sign_in::cookies_ready(jar, {"sid"}, url);
  ASSERT_TRUE(ready);
  // nlohmann's objects keep their keys sorted, so the dumped text does not depend on the order of
  // the jar.
  EXPECT_EQ(ready->dump(), R"({"sid":"s2","theme":"dark"})") << "the later duplicate wins, every sent cookie is kept";
}

TEST(SignIn, TheDeadlineSaturates) {
  const auto now = std::chrono::steady_clock::now();
  // Adding the largest millisecond count to now would overflow the clock's own, finer count, so
  // the result must stop at the latest time point and not wrap into the past.
  EXPECT_EQ(sign_in::deadline_after(now, std::chrono::milliseconds::max()),
            std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(sign_in::deadline_after(now, std::chrono::milliseconds(5)), now + std::chrono::milliseconds(5));
}

}  // namespace

namespace {

// Windows that exist until closed, with the cookie reads a test lines up; each call answers at once.
class FakeWindows final : public sign_in::Windows {
 public:
  // Opening cannot fail here, and the title and address are ignored; only the label is kept, for
  // exists and close.
  void open(const std::string& label, const std::string&, const std::string&, std::function<void(bool)> done) override {
    open_.insert(label);
    done(true);
  }
  void exists(const std::string& label, std::function<void(bool)> done) override { done(open_.contains(label)); }
  void focus(const std::string& label) override { focused.push_back(label); }
  // The label is recorded and the answer is true even if no such window was open, so closed lists
  // the requests made, not the windows that went away.
  void close(const std::string& label, std::function<void(bool)> done) override {
    closed.push_back(label);
    open_.erase(label);
    done(true);
  }
  void cookies(const std::string&, std::function<void(std::optional<std::vector<sign_in::Cookie>>)> done) override {
    ++reads;
    // With nothing lined up, the read succeeds with an empty jar. A step still waiting for a
    // cookie then reads again, so a test that lines up too few reads runs on until its deadline.
    if (reads_.empty()) return done(std::vector<sign_in::Cookie>{});
    auto next = reads_.front();
    // The entry is taken off the queue before done runs, so a further read started from inside
    // done gets the next one.
    reads_.pop_front();
    done(std::move(next));
  }
  void then_read(std::optional<std::vector<sign_in::Cookie>> read) { reads_.push_back(std::move(read)); }
  // Makes a window exist under a label the test chooses, without running an open step.
  void add(const std::string& label) { open_.insert(label); }
  bool exists_now(const std::string& label) const { return open_.contains(label); }

  std::vector<std::string> focused, closed;
  // Counts every cookie call, including failed reads and those made with nothing lined up; reads_
  // below is the queue of answers.
  int reads = 0;

 private:
  std::set<std::string> open_;
  std::deque<std::optional<std::vector<sign_in::Cookie>>> reads_;
};

// A main loop that has ended: every call's answer is dropped unrun.
class EndedWindows final : public sign_in::Windows {
 public:
  // The callback is a parameter, so it is destroyed uncalled when the call returns. That is the
  // only sign a step gets that no answer will come.
  void open(const std::string&, const std::string&, const std::string&, std::function<void(bool)>) override {}
  void exists(const std::string&, std::function<void(bool)>) override {}
  void focus(const std::string&) override {}
  void close(const std::string&, std::function<void(bool)>) override {}
  void cookies(const std::string&, std::function<void(std::optional<std::vector<sign_in::Cookie>>)>) override {}
};

const sign_in::Timing quick{std::chrono::milliseconds(1)};

// The default of one hour keeps the deadline out of tests that are about something else; a test of
// the deadline passes its own.
sign_in::Wait waiting(std::string window, std::chrono::milliseconds within = std::chrono::hours(1)) {
  return {{"sid"}, std::move(window), "https://mail.example.com/", within};
}

class SignInAnswers : public ::testing::Test {
 protected:
  // Runs one step to its end and returns its answer, so a test can look at the fake windows right
  // afterwards.
  std::expected<json, std::string> answer(std::shared_ptr<sign_in::Windows> windows, sign_in::SignIn step) {
    return testsupport::run_sync(rt, sign_in::answer(std::move(windows), std::move(step), quick));
  }
  runtime::Runtime rt{1};
  // GoogleTest builds the fixture anew for each test, so labels, counts and queued reads do not
  // carry over.
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
};

TEST_F(SignInAnswers, OpenNumbersWindowsAndFocusesThem) {
  auto first = answer(windows, sign_in::Open{"Mail", "https://mail.example.com/"});
  auto second = answer(windows, sign_in::Open{"Mail", "https://mail.example.com/"});
  ASSERT_TRUE(first && second);
  // The prefix sign-in- is 8 characters long, so sign-in-12 gives 12. Only the difference between
  // two numbers is checked, so the test does not depend on where the numbering starts.
  const auto number = [](const json& value) { return std::stoull(value["window"].get<std::string>().substr(8)); };
  EXPECT_EQ(number(*second), number(*first) + 1);
  EXPECT_EQ(windows->focused.size(), 2u);
  // Showing or closing a window that is gone is no error: both answer null.
  EXPECT_EQ(answer(windows, sign_in::Show{"sign-in-999999"}), json(nullptr));
  EXPECT_EQ(windows->focused.size(), 2u) << "a window that is gone is not focused";
  EXPECT_EQ(answer(windows, sign_in::Close{"sign-in-999999"}), json(nullptr));
}

TEST_F(SignInAnswers, AWaitEndsClosedTimedOutOrWithTheCookies) {
  // No window was added under this label, so the wait reports it closed instead of running out its
  // hour.
  EXPECT_EQ(answer(windows, waiting("sign-in-1")), json({{"closed", true}}));

  windows->add("sign-in-2");
  // With zero milliseconds the deadline has passed at the first look. The step then closes the
  // window itself and reports the timeout.
  EXPECT_EQ(answer(windows, waiting("sign-in-2", std::chrono::milliseconds(0))), json({{"timedOut", true}}));
  EXPECT_EQ(windows->closed, std::vector<std::string>{"sign-in-2"});
  EXPECT_EQ(windows->reads, 0) << "the deadline is looked at before the cookies";

  windows->add("sign-in-3");
  windows->then_read(std::nullopt);  // a failed read is tried again
  // The second read finds sid with an empty value, which does not end the wait; the third has a
  // value and does.
  windows->then_read(std::vector<sign_in::Cookie>{{"sid", "", ".example.com", true}});
  windows->then_read(
      std::vector<sign_in::Cookie>{{"sid", "abc", ".example.com", true}, {"lang", "sv", "example.com", false}});
  EXPECT_EQ(answer(windows, waiting("sign-in-3")), json::parse(R"({"cookies": {"lang": "sv", "sid": "abc"}})"));
  EXPECT_EQ(windows->reads, 3);
  // A wait that got its cookies closes its window too, so no caller has to.
  EXPECT_FALSE(windows->exists_now("sign-in-3"));
}

TEST_F(SignInAnswers, ALoopThatNoLongerAnswersEndsEveryStep) {
  auto ended = std::make_shared<EndedWindows>();
  const auto opened = answer(ended, sign_in::Open{"Mail", "https://mail.example.com/"});
  ASSERT_FALSE(opened.has_value());
  // Only open reports an error when no answer comes. Show and close answer null as they do for a
  // missing window, and the wait reports its window closed at once instead of using up its hour.
  EXPECT_EQ(opened.error(), sign_in::could_not_open);
  EXPECT_EQ(answer(ended, sign_in::Show{"sign-in-1"}), json(nullptr));
  EXPECT_EQ(answer(ended, sign_in::Close{"sign-in-1"}), json(nullptr));
  EXPECT_EQ(answer(ended, waiting("sign-in-1")), json({{"closed", true}}));
}

}  // namespace
