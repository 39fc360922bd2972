// The "capture" role on the real shell: preview windows off screen and PNG pictures of them.
#include "desktop_doubles.hpp"
#include "shell_process.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <set>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

struct Picture {
  int width = 0, height = 0;
  // A blank picture has one value, so the tests take more than one as proof that something was
  // drawn.
  std::size_t colours = 0;  // distinct pixel values
};

// Gives nothing when the file is missing or is not a PNG that cairo can read.
std::optional<Picture> read_png(const std::string& path) {
  // Cairo hands back a surface even when loading fails, with the failure in its status. It has to
  // be destroyed on both paths.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  Picture out{cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), 0};
  std::set<std::uint32_t> seen;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // A row may be longer in memory than its pixels, so rows are stepped in bytes by the stride
  // before the cast to 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) seen.insert(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
  out.colours = seen.size();
  cairo_surface_destroy(surface);
  return out;
}

// Starts a new shell for each test and plays the engine to it: engine_control pushes requests and
// shows what the shell sent back, while control, eval and state look at the shell directly.
class Capture : public ::testing::Test {
 protected:
  // SetUp calls this, not the constructor, so a derived fixture's override takes effect.
  virtual ShellProcess::Options options() { return {}; }

  void SetUp() override {
    auto started = ShellProcess::start(options());
    if (!started) throw std::runtime_error(started.error());
    shell = std::move(*started);
    // Requests are pushed to whoever is attached as "capture", so no test may begin before the
    // shell has subscribed.
    ASSERT_TRUE(eventually([&] { return attached() == 1; }));
  }

  int attached() {
    return shell->engine_control({{"subscribers", {{"method", "shell.attach"}, {"match", {{"role", "capture"}}}}}})
        .value("count", 0);
  }

  // The answer does not come back on the push: the shell sends it as a "shell.answer" request of
  // its own, found here by its id. The first match is taken, so each request in a test needs an id
  // of its own.
  json ask(json request) {
    const auto id = request["id"];
    shell->engine_control(
        {{"push", {{"method", "shell.attach"}, {"match", {{"role", "capture"}}}, {"params", request}}}});
    json answer;
    const bool answered = eventually([&] {
      for (const auto& entry : shell->engine_requests())
        if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", json()) == id)
          return answer = entry["params"], true;
      return false;
    });
    // A gtest ASSERT cannot be used in a function that returns a value; throwing fails the test
    // and stops it here.
    if (!answered) throw std::runtime_error("no answer to " + request.dump());
    return answer;
  }

  // A red block over the page's top left corner, so the picture has something to show; the
  // picture is taken once the page has drawn it and come to rest.
  void paint_block(const std::string& label) {
    shell->eval(R"(
      const block = document.createElement('div');
      Object.assign(block.style, {position: 'fixed', left: '0', top: '0', width: '50px', height: '40px',
                                  background: 'rgb(255, 0, 0)', zIndex: '100000'});
      document.documentElement.appendChild(block);
      return true;)",
                label);
    ASSERT_TRUE(shell->settle(label));
  }

  std::string file(const std::string& name) const { return (shell->folder() / name).string(); }
  bool has_window(const std::string& label) { return shell->state()["windows"].contains(label); }

  std::unique_ptr<ShellProcess> shell;
};

}  // namespace

TEST_F(Capture, PreviewsArePhotographedAtTheirSizeAndAreasAtTheirZoom) {
  EXPECT_EQ(ask({{"id", 1}, {"kind", "preview.open"}, {"preview", 1}, {"width", 400}, {"height", 300}}),
            json({{"id", 1}, {"result", nullptr}}));
  ASSERT_TRUE(has_window("preview-1"));
  EXPECT_EQ(shell->state()["windows"]["preview-1"]["uri"], "tovra-app://app/index.html#preview=1");
  // Waiting for "complete" alone could end on that empty document, so the location's hash is
  // compared as well.
  ASSERT_TRUE(eventually([&] {
    // The view's first document is an empty one that is complete at once.
    json reply = shell->control(
        {{"op", "eval"}, {"label", "preview-1"}, {"body", "return location.hash + ' ' + document.readyState;"}});
    return reply.value("ok", false) && reply["value"] == "#preview=1 complete";
  }));
  paint_block("preview-1");

  const std::string shot = file("preview-1.png");
  EXPECT_EQ(ask({{"id", 2}, {"kind", "shot"}, {"preview", 1}, {"file", shot}}), json({{"id", 2}, {"result", shot}}));
  auto picture = read_png(shot);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 400);
  EXPECT_EQ(picture->height, 300);
  EXPECT_GT(picture->colours, 1u) << "the preview drew something";

  ask({{"id", 3}, {"kind", "preview.open"}, {"preview", 2}, {"width", 400}, {"height", 300}, {"textSize", 1.25}});
  EXPECT_EQ(shell->state()["windows"]["preview-2"]["zoom"], 1.25);
  const std::string area = file("area.png");
  EXPECT_EQ(ask({{"id", 4},
                 {"kind", "shot"},
                 {"preview", 2},
                 {"file", area},
                 {"area", {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 50}}}}),
            json({{"id", 4}, {"result", area}}));
  picture = read_png(area);
  ASSERT_TRUE(picture);
  // The area is given in page units and the picture is in pixels at zoom 1.25. Across, 10 to 110
  // becomes 12.5 to 137.5, and whole pixels that cover it run from 12 to 138, which is 126. Down,
  // 20 to 70 becomes 25 to 87.5, covered by 25 to 88, which is 63.
  EXPECT_EQ(picture->width, 126);
  EXPECT_EQ(picture->height, 63);

  const std::string nowhere = file("no-such-folder/shot.png");
  // A shot that cannot be written is answered with a "problem" that names the file, in place of a
  // "result".
  EXPECT_EQ(ask({{"id", 5}, {"kind", "shot"}, {"file", nowhere}}),
            json({{"id", 5}, {"problem", nowhere + ": No such file or directory"}}));
  // Preview 7 was never opened. Naming it gives a problem; the main window is not photographed
  // instead.
  EXPECT_EQ(ask({{"id", 6}, {"kind", "shot"}, {"preview", 7}, {"file", shot}}),
            json({{"id", 6}, {"problem", "The app has no window."}}));
  // The window must be gone by the time the answer arrives, so the check after this does not wait.
  EXPECT_EQ(ask({{"id", 7}, {"kind", "preview.close"}, {"preview", 2}}), json({{"id", 7}, {"result", nullptr}}));
  EXPECT_FALSE(has_window("preview-2"));

  // After the role attaches again, no preview is left.
  ASSERT_EQ(shell->engine_control({{"end", {{"method", "shell.attach"}, {"match", {{"role", "capture"}}}}}})["ended"],
            1);
  // Only preview 2 was closed above, so preview 1 is the one that the new attachment has to clear
  // away.
  ASSERT_TRUE(eventually([&] { return attached() == 1 && !has_window("preview-1"); }));
}

TEST_F(Capture, APreviewWithoutASizeTakesTheMainPagesSize) {
  // The page has to be at rest before it is measured, as its size is what both previews are
  // compared with.
  ASSERT_TRUE(shell->settle());
  const json main = shell->eval("return [innerWidth, innerHeight];");

  // Without a size, or with only one side, the preview is the main window's page, not the window.
  int id = 0;
  // The second round gives a width of 500 and no height; that width must be ignored, not paired
  // with the main page's height.
  for (const json& size : {json::object(), json{{"width", 500}}}) {
    json request = {{"id", ++id}, {"kind", "preview.open"}, {"preview", 3}};
    request.update(size);
    ASSERT_EQ(ask(request), json({{"id", id}, {"result", nullptr}}));
    json preview;
    ASSERT_TRUE(eventually([&] {
      const std::string body = "return document.readyState == 'complete' ? [innerWidth, innerHeight] : null;";
      json reply = shell->control({{"op", "eval"}, {"label", "preview-3"}, {"body", body}});
      // The script gives null until the document is complete. The assignment inside the condition
      // keeps the last reply for the comparison after the wait.
      return reply.value("ok", false) && !(preview = reply["value"]).is_null();
    }));
    EXPECT_EQ(preview, main) << size;
  }
}

TEST_F(Capture, TheMainWindowIsPhotographedAsShown) {
  paint_block("main");
  const std::string shot = file("main.png");
  EXPECT_EQ(ask({{"id", 1}, {"kind", "shot"}, {"file", shot}}), json({{"id", 1}, {"result", shot}}));
  auto picture = read_png(shot);
  ASSERT_TRUE(picture);
  // The picture is the page as drawn: the window's size, whose title bar (with the app menu) is
  // outside it.
  const json bounds = shell->control({{"op", "bounds"}, {"label", "main"}});
  // The picture is held against two measures, the window's bounds and the page's own inner size,
  // so a title bar counted in either would show.
  const json view = shell->eval("return [innerWidth, innerHeight];");
  EXPECT_EQ(picture->width, bounds.value("width", 0));
  EXPECT_EQ(picture->height, bounds.value("height", 0));
  EXPECT_EQ(picture->width, view[0].get<int>());
  EXPECT_EQ(picture->height, view[1].get<int>());
  EXPECT_GT(picture->colours, 1u);
}

namespace {

// Started in the menu bar, with a tray host to keep it there: the main window was never laid out.
class HiddenStartCapture : public Capture {
 protected:
  std::unique_ptr<guitest::Watcher> watcher;
  // The name is the same on every run, so SetUp clears the folder of what an earlier run left.
  std::string folder = ::testing::TempDir() + "hidden-capture";
  ShellProcess::Options options() override {
    return {.args = {"--kept-running"}, .home_files = {{"showing", "menu-bar"}}};
  }
  void SetUp() override {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The tray host has to be there before Capture::SetUp starts the shell, which is to stay in
    // the menu bar.
    watcher = std::make_unique<guitest::Watcher>(folder);
    Capture::SetUp();
  }
  // Goes in the reverse order of SetUp: the shell ends while its tray host is still there.
  void TearDown() override {
    shell.reset();
    watcher.reset();
  }
};

}  // namespace

TEST_F(HiddenStartCapture, APreviewWithoutASizeTakesTheHiddenWindowsSize) {
  // The default is true, so a state without "visible" fails here and does not pass for a hidden
  // window.
  EXPECT_FALSE(shell->state()["windows"]["main"].value("visible", true));
  // A window that was never shown still has bounds, and these are the size the preview is expected
  // to take.
  const json bounds = shell->control({{"op", "bounds"}, {"label", "main"}});
  ASSERT_EQ(ask({{"id", 1}, {"kind", "preview.open"}, {"preview", 4}}), json({{"id", 1}, {"result", nullptr}}));
  json preview;
  ASSERT_TRUE(eventually([&] {
    const std::string body = "return document.readyState == 'complete' ? [innerWidth, innerHeight] : null;";
    json reply = shell->control({{"op", "eval"}, {"label", "preview-4"}, {"body", body}});
    return reply.value("ok", false) && !(preview = reply["value"]).is_null();
  }));
  // The title bar is outside the window's size: nothing is taken off for it.
  EXPECT_EQ(preview, json::array({bounds["width"], bounds["height"]}));
}
