// Sign-in and capture requests from the engine, and the pages a window may show: reading never
// crashes, and a shot never covers pixels outside the view.

#include "capture/rules.hpp"
#include "fuzz_check.hpp"
#include "navigation/rules.hpp"
#include "rpc/protocol.hpp"
#include "sign_in/rules.hpp"
#include "web_address/web_address.hpp"
#include "web_page_scripts/rules.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const double zoom = input.ConsumeFloatingPoint<double>();
  const int view_width = input.ConsumeIntegralInRange<int>(-4, 5000);
  const int view_height = input.ConsumeIntegralInRange<int>(-4, 5000);
  const std::string text = input.ConsumeRemainingBytesAsString();

  // Addresses as text: a page a sign-in window may show is a sign-in page (https, or http on this
  // machine) or a blank one.
  if (sign_in::may_show(text) && !sign_in::is_sign_in_page(text)) {
    auto address = web_address::parse(text);
    FUZZ_CHECK(address && address->scheme == "about");
  }
  if (sign_in::is_sign_in_page(text)) {
    auto address = web_address::parse(text);
    FUZZ_CHECK(address &&
               (address->scheme == "https" ||
                (address->scheme == "http" && (address->host == "localhost" || address->host == "127.0.0.1"))));
    // What a sign-in window loads reads back as the same address.
    auto again = web_address::parse(address->href());
    FUZZ_CHECK(again && again->href() == address->href());
  }
  (void)sign_in::is_sent_to(std::nullopt, false, text);
  (void)sign_in::is_sent_to(std::string("example.com"), true, text);

  // The stay-in-app guard on any address: an origin is always of a parsed address.
  if (auto origin = navigation::origin_of(text)) FUZZ_CHECK(web_address::parse(text).has_value());
  (void)navigation::stays_in_app(text, "tovra");
  (void)navigation::way_back(text, "tovra://app/");

  // A key an outside page passes up: what is taken writes back to a text that reads the same.
  if (auto key = web_page_scripts::pressed_key(text)) {
    FUZZ_CHECK(web_page_scripts::pressed_key(web_page_scripts::pressed_json(*key)) == key);
  }

  auto request = rpc::read_json(text);
  if (!request) return 0;
  // A frame's message is heard only from a frame whose origin is allowed.
  if (auto message = web_page_scripts::frame_message(*request)) {
    FUZZ_CHECK(!web_page_scripts::heard(*message, {}));
    if (web_page_scripts::heard(*message, {"https://a.example"}))
      FUZZ_CHECK(!message->top && message->origin == "https://a.example");
  }

  if (auto step = sign_in::parse_sign_in(*request)) {
    if (auto* open = std::get_if<sign_in::Open>(&*step)) FUZZ_CHECK(sign_in::is_sign_in_page(open->url));
    if (auto* wait = std::get_if<sign_in::Wait>(&*step)) FUZZ_CHECK(wait->within.count() >= 0);
  } else {
    FUZZ_CHECK(!step.error().empty());
  }

  if (auto capture = capture::parse_capture_request(*request)) {
    (void)capture::answer_params(capture->id, nlohmann::json(nullptr)).dump();
    if (auto* shot = std::get_if<capture::Shot>(&capture->ask)) {
      if (auto rect = capture::shot_rect(shot->area, zoom, view_width, view_height)) {
        FUZZ_CHECK(rect->width > 0 && rect->height > 0);
        FUZZ_CHECK(rect->x >= 0 && rect->y >= 0);
        FUZZ_CHECK(rect->x + rect->width <= view_width && rect->y + rect->height <= view_height);
      }
    }
  }
  if (auto area = capture::parse_area(*request)) {
    if (auto rect = capture::shot_rect(area, zoom, view_width, view_height)) {
      FUZZ_CHECK(rect->width > 0 && rect->height > 0 && rect->x >= 0 && rect->y >= 0);
      FUZZ_CHECK(rect->x + rect->width <= view_width && rect->y + rect->height <= view_height);
    }
  }
  return 0;
}
