/*
 * Follows a capture request from its JSON text to its JSON answer. Parsing yields a request with
 * an id and one of three kinds: a shot, opening a preview or closing one. Answering carries it out
 * through the Windows interface, here a fake, and the outcome is turned into parameters under the
 * same id. The area arithmetic and the file writing that shots rely on are tested on their own,
 * without any window.
 */
#include "capture/capture.hpp"
#include "capture/rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using capture::Area;
using capture::CaptureRequest;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(CaptureRequests, AreReadOrDroppedWhole) {
  const auto read = [](const char* text) { return capture::parse_capture_request(json::parse(text)); };
  EXPECT_EQ(read(R"({"id": 1, "kind": "shot", "file": "/tmp/a.png"})"),
            (CaptureRequest{1, capture::Shot{"/tmp/a.png", std::nullopt, std::nullopt, false}}));
  EXPECT_EQ(read(R"({"id": 2, "kind": "shot", "file": "x", "preview": 3, "moving": true,
                     "area": {"x": -1.5, "y": 2, "width": 10, "height": 0.5}})"),
            (CaptureRequest{2, capture::Shot{"x", 3, Area{-1.5, 2, 10, 0.5}, true}}));
  // Optional fields fail softly: a preview given as text, negative or fractional, a moving flag
  // that is a number, or an area lacking sides is treated as absent, and the shot itself stays.
  for (const char* main : {R"({"id": 1, "kind": "shot", "file": "x", "preview": "2", "moving": 1, "area": {"x": 1}})",
                           R"({"id": 1, "kind": "shot", "file": "x", "preview": -1})",
                           R"({"id": 1, "kind": "shot", "file": "x", "preview": 2.5})"})
    EXPECT_EQ(read(main), (CaptureRequest{1, capture::Shot{"x", std::nullopt, std::nullopt, false}})) << main;
  EXPECT_EQ(read(R"({"id": 4, "kind": "preview.open", "preview": 3, "width": 400, "textSize": 1.25})"),
            (CaptureRequest{4, capture::PreviewOpen{3, std::nullopt, 1.25}}))
      << "a size needs both sides";
  EXPECT_EQ(read(R"({"id": 4, "kind": "preview.open", "preview": 3, "width": 400, "height": 300.5})"),
            (CaptureRequest{4, capture::PreviewOpen{3, capture::Size{400, 300.5}, std::nullopt}}));
  EXPECT_EQ(read(R"({"id": 5, "kind": "preview.close", "preview": 0})"), (CaptureRequest{5, capture::PreviewClose{0}}));
  // Here the fault lies in something the request cannot do without: the id, the kind, the shot's
  // file, the preview's number or the outer object. Then nothing is returned, not a request with
  // defaults.
  for (const char* dropped :
       {R"({"kind": "shot", "file": "x"})", R"({"id": 1.5, "kind": "shot", "file": "x"})",
        R"({"id": -1, "kind": "shot", "file": "x"})", R"({"id": 1, "kind": "zoom"})",
        R"({"id": 1, "kind": "preview.open"})", R"({"id": 1, "kind": "preview.close", "preview": "1"})",
        R"({"id": 1, "kind": "shot"})", R"({"id": 1, "kind": "shot", "file": 7})", R"([1])"})
    EXPECT_EQ(read(dropped), std::nullopt) << dropped;
}

TEST(CaptureRequests, AShotCoversTheZoomedAreaInWholePointsWithinTheView) {
  using capture::Rect;
  // Without an area the whole view is taken, and the zoom of 2 does not enlarge it.
  EXPECT_EQ(capture::shot_rect(std::nullopt, 2.0, 800, 600), (Rect{0, 0, 800, 600}));
  // The edges are rounded outwards after zooming, so no part of the area is lost: left 12.5
  // becomes 12 and right 137.5 becomes 138, giving a width of 126; top 25 and bottom 87.5, taken
  // as 88, give a height of 63.
  EXPECT_EQ(capture::shot_rect(Area{10, 20, 100, 50}, 1.25, 800, 600), (Rect{12, 25, 126, 63}));
  // Cutting moves the edge and shortens the side: -10 to 20 becomes 0 to 20, so the width is 20
  // and not 30.
  EXPECT_EQ(capture::shot_rect(Area{-10, -10, 30, 30}, 1, 800, 600), (Rect{0, 0, 20, 20}));
  EXPECT_EQ(capture::shot_rect(Area{790, 590, 100, 100}, 1, 800, 600), (Rect{790, 590, 10, 10}));
  // An area beyond the view, one without width, one that is not a number and a view without size
  // all leave nothing to draw, which is told by no rectangle instead of an empty one.
  EXPECT_EQ(capture::shot_rect(Area{900, 0, 10, 10}, 1, 800, 600), std::nullopt);
  EXPECT_EQ(capture::shot_rect(Area{0, 0, 0, 10}, 1, 800, 600), std::nullopt);
  EXPECT_EQ(capture::shot_rect(Area{0, 0, NAN, 10}, 1, 800, 600), std::nullopt);
  EXPECT_EQ(capture::shot_rect(std::nullopt, 1, 0, 0), std::nullopt);
}

TEST(CaptureRequests, FilesAreReplacedWholeAndFailuresNameThePath) {
  // The process id keeps test runs going on at the same time out of each other's folder, which
  // matters for the count of entries below.
  const fs::path folder = fs::temp_directory_path() / ("capture-test-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string path = (folder / "shot.png").string();
  ASSERT_TRUE(capture::write_file(path, "first"));
  ASSERT_TRUE(capture::write_file(path, "second"));
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";
  const std::string missing = (folder / "no-such-folder" / "shot.png").string();
  EXPECT_EQ(capture::write_file(missing, "x").error(), missing + ": No such file or directory");
  fs::remove_all(folder);
}

// Gives each outcome a fixed trigger: opening succeeds, closing fails, and a picture fails exactly
// when the shot names a preview.
class FakeWindows final : public capture::Windows {
 public:
  std::expected<void, std::string> open_preview(const capture::PreviewOpen& open) override {
    opened.push_back(open.preview);
    return {};
  }
  std::expected<void, std::string> close_preview(std::uint64_t) override {
    return std::unexpected(std::string("stuck"));
  }
  void close_every_preview() override {}
  std::expected<std::string, std::string> picture(const capture::Shot& shot) override {
    if (shot.preview) return std::unexpected(std::string(capture::no_window));
    return std::string("PNG");
  }
  std::vector<std::uint64_t> opened;
};

TEST(CaptureRequests, AnswersCarryTheFileThePreviewsOrTheProblem) {
  FakeWindows windows;
  const std::string file =
      (fs::temp_directory_path() / ("capture-answer-" + std::to_string(::getpid()) + ".png")).string();
  auto answer = [&](CaptureRequest request) {
    return capture::answer_params(request.id, capture::answer(windows, request));
  };
  // A shot answers with the path of its file, not with the picture's bytes. An opened preview has
  // nothing to tell, so its result is null, and a failure carries "problem" in place of "result".
  EXPECT_EQ(answer({1, capture::Shot{file, std::nullopt, std::nullopt, false}}), json({{"id", 1}, {"result", file}}));
  EXPECT_EQ(answer({2, capture::Shot{file, 7, std::nullopt, false}}),
            json({{"id", 2}, {"problem", "The app has no window."}}));
  EXPECT_EQ(answer({3, capture::PreviewOpen{4, std::nullopt, std::nullopt}}), json({{"id", 3}, {"result", nullptr}}));
  EXPECT_EQ(answer({4, capture::PreviewClose{4}}), json({{"id", 4}, {"problem", "stuck"}}));
  fs::remove(file);
}

}  // namespace
