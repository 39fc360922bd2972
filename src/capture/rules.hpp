#pragma once
// The "capture" role's requests: reading them, the area a shot covers, and the PNG file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace capture {

using nlohmann::json;

struct Area {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Shot {
  std::string file;
  std::optional<std::uint64_t> preview;  // none: the main window
  std::optional<Area> area;              // in page units
  bool moving = false;
  bool operator==(const Shot&) const = default;
};
struct PreviewOpen {
  std::uint64_t preview = 0;
  std::optional<Size> size;
  std::optional<double> text_size;
  bool operator==(const PreviewOpen&) const = default;
};
struct PreviewClose {
  std::uint64_t preview = 0;
  bool operator==(const PreviewClose&) const = default;
};

struct CaptureRequest {
  std::uint64_t id = 0;
  std::variant<Shot, PreviewOpen, PreviewClose> ask;
  bool operator==(const CaptureRequest&) const = default;
};

// Nothing for a request that cannot be read: it gets no answer.
std::optional<CaptureRequest> parse_capture_request(const json& params);
std::optional<Area> parse_area(const json& value);

std::string label_of(std::optional<std::uint64_t> preview);
// The app page a preview shows, relative to the page root.
std::string preview_page(std::uint64_t preview);

// Whole view points.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
// The part of the view a shot covers: the area times the zoom (page units to view points), the
// origin floored and the far edge ceiled, clipped to the view; the whole view without an area.
// Nothing when no pixel is left.
std::optional<Rect> shot_rect(const std::optional<Area>& area, double zoom, int view_width, int view_height);

// Writes by a temporary file beside it and a rename, so a reader never sees half a picture. The
// failure names the caller's path: "{path}: {reason}".
std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);

// {"id", "result": value} or {"id", "problem"}.
json answer_params(std::uint64_t id, const std::expected<json, std::string>& outcome);

inline constexpr std::string_view no_window = "The app has no window.";
inline constexpr std::string_view no_screenshot = "The window gave no screenshot.";
inline constexpr std::string_view no_pixels = "The frame has no pixels.";
inline constexpr std::string_view cannot_read = "The frame cannot be read.";
inline constexpr std::string_view cannot_save = "The frame cannot be saved as a PNG.";
inline constexpr std::string_view finish_animations =
    "for (const motion of document.getAnimations()) try { motion.finish(); } catch {}";

}  // namespace capture
