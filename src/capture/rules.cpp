/*
 * Holds the parts of capturing that need no window: reading requests from JSON, naming windows and
 * pages, working out pixels, writing the picture and shaping the answer. A request lacking a
 * required field is turned down whole, while an optional field that is absent or of the wrong type
 * is left at its default. The results are plain values, and only write_file touches the disk.
 */
#include "capture/rules.hpp"

#include "atomic_file/atomic_file.hpp"
#include "error_text/error_text.hpp"
#include "system/fields.hpp"

#include <cmath>
#include <cstring>

namespace capture {

namespace {

std::optional<std::uint64_t> whole(const json& params, std::string_view key) {
  const json* value = system_requests::fields::find(params, key);
  return value ? system_requests::fields::whole_number(*value) : std::nullopt;
}

// Nothing is converted: the string "12" counts as no number, just like a missing key.
std::optional<double> number(const json& params, std::string_view key) {
  const json* value = system_requests::fields::find(params, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

// All four numbers are needed. Their signs and ranges are not checked here; shot_rect does the
// clipping.
std::optional<Area> parse_area(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = number(value, "x"), y = number(value, "y"), width = number(value, "width"), height = number(value, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Area{*x, *y, *width, *height};
}

std::optional<CaptureRequest> parse_capture_request(const json& params) {
  auto id = whole(params, "id");
  const json* kind = system_requests::fields::find(params, "kind");
  if (!id || !kind || !kind->is_string()) return std::nullopt;
  if (*kind == "shot") {
    const json* file = system_requests::fields::find(params, "file");
    if (!file || !file->is_string()) return std::nullopt;
    Shot shot{file->get<std::string>(), whole(params, "preview"), std::nullopt, false};
    if (const json* area = system_requests::fields::find(params, "area")) shot.area = parse_area(*area);
    if (const json* moving = system_requests::fields::find(params, "moving"); moving && moving->is_boolean())
      shot.moving = moving->get<bool>();
    return CaptureRequest{*id, std::move(shot)};
  }
  if (*kind == "preview.open") {
    auto preview = whole(params, "preview");
    if (!preview) return std::nullopt;
    PreviewOpen open{*preview, std::nullopt, number(params, "textSize")};
    auto width = number(params, "width"), height = number(params, "height");
    // A width without a height, or the reverse, leaves the size unset.
    if (width && height) open.size = Size{*width, *height};
    return CaptureRequest{*id, open};
  }
  if (*kind == "preview.close") {
    auto preview = whole(params, "preview");
    if (!preview) return std::nullopt;
    return CaptureRequest{*id, PreviewClose{*preview}};
  }
  return std::nullopt;
}

// Preview 7 gives "preview-7"; no number means the main window.
std::string label_of(std::optional<std::uint64_t> preview) {
  return preview ? "preview-" + std::to_string(*preview) : "main";
}

std::string preview_page(std::uint64_t preview) { return "index.html#preview=" + std::to_string(preview); }

// Scales the area by the zoom and rounds its edges outward, so partly covered pixels are included.
// With x 10.5, width 20 and zoom 1.5 the edges 15.75 and 45.75 become 15 and 46, 31 pixels wide.
// Without an area the whole view is taken.
std::optional<Rect> shot_rect(const std::optional<Area>& area, double zoom, int view_width, int view_height) {
  double left = 0, top = 0, right = view_width, bottom = view_height;
  if (area) {
    left = std::floor(area->x * zoom);
    top = std::floor(area->y * zoom);
    right = std::ceil((area->x + area->width) * zoom);
    bottom = std::ceil((area->y + area->height) * zoom);
  }
  // Must come before the clipping: fmax and fmin return the other operand for a NaN, which would
  // pass as a real edge. An infinite edge times a zoom of 0 is one way to get a NaN.
  if (std::isnan(left) || std::isnan(top) || std::isnan(right) || std::isnan(bottom)) return std::nullopt;
  // Clipped to the view (infinite edges too).
  left = std::fmax(left, 0), top = std::fmax(top, 0);
  right = std::fmin(right, view_width), bottom = std::fmin(bottom, view_height);
  // An area outside the view ends here: edges 900 and 1000 in a view 800 wide clip to 900 and 800.
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  // The casts can't overflow, as each edge now lies between 0 and the view's size.
  return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
              static_cast<int>(bottom - top)};
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  // The engine names the file: its folder may be shared, and two shots of one file may overlap.
  const atomic_file::Options options{
      .mode = 0644, .lasting = atomic_file::Lasting::never_torn, .temporary = atomic_file::Temporary::unique};
  if (auto written = atomic_file::replace(path, bytes, options); !written)
    return std::unexpected(path + ": " + error_text::of_errno(written.error()));
  return {};
}

// Writes either "result" or "problem", not both. A null result still gets its key, so success
// without a value differs from a problem.
json answer_params(std::uint64_t id, const std::expected<json, std::string>& outcome) {
  json answer = json::object();
  answer["id"] = id;
  if (outcome)
    answer["result"] = *outcome;
  else
    answer["problem"] = outcome.error();
  return answer;
}

}  // namespace capture
