// Preview mode on the real shell: a preview window opened through the "capture" role draws the
// engine's module view alone, clicks it as asked, and reports it drawn to the engine.
#include "shell_process.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

std::optional<json> logged(ShellProcess& shell, const std::string& method) {
  for (const auto& entry : shell.engine_requests())
    if (entry.value("method", "") == method) return entry;
  return std::nullopt;
}

std::size_t colours_in(const std::string& path, int& width, int& height) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  width = cairo_image_surface_get_width(surface);
  height = cairo_image_surface_get_height(surface);
  std::set<std::uint32_t> seen;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) seen.insert(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
  cairo_surface_destroy(surface);
  return seen.size();
}

}  // namespace

TEST(PreviewMode, APreviewDrawsAModuleViewClicksItAndReportsItDrawn) {
  // The engine's preview request: the demo's notes list, its add button clicked, one moment.
  const json request = {{"module", "notes"}, {"view", "list"}, {"clicks", {{{"text", "Add a note"}}}},
                        {"point", nullptr},  {"times", {0}},   {"textSize", nullptr},
                        {"runMs", 200}};
  auto started = ShellProcess::start({.standin = {{"rules", {{"shell.preview", {{"result", request}}}}}}});
  ASSERT_TRUE(started) << started.error();
  auto& shell = **started;
  ASSERT_TRUE(eventually([&] {
    return shell.engine_control({{"subscribers", {{"method", "shell.attach"}, {"match", {{"role", "capture"}}}}}})
               .value("count", 0) == 1;
  }));
  shell.engine_control(
      {{"push",
        {{"method", "shell.attach"},
         {"match", {{"role", "capture"}}},
         {"params", {{"id", 1}, {"kind", "preview.open"}, {"preview", 1}, {"width", 480}, {"height", 360}}}}}});

  std::optional<json> drawn;
  ASSERT_TRUE(eventually([&] { return (drawn = logged(shell, "shell.previewDrawn")).has_value(); }))
      << "the preview never reported";
  EXPECT_EQ(drawn->value("params", json()), json({{"preview", 1}, {"webPages", json::array()}}));
  EXPECT_EQ(drawn->value("fromWindow", false), true);

  // The request was asked for by its number, the moment was told before the report, and the click
  // reached the engine through the view's own collection.
  const auto asked = logged(shell, "shell.preview");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->value("params", json()), json({{"preview", 1}}));
  const auto moment = logged(shell, "shell.previewAt");
  ASSERT_TRUE(moment);
  EXPECT_EQ(moment->at("params").value("index", -1), 0);
  EXPECT_LT(moment->value("seq", 0), drawn->value("seq", 0));
  const auto insert = logged(shell, "store.insert");
  ASSERT_TRUE(insert) << "the click did not reach the engine";
  EXPECT_LT(insert->value("seq", 0), drawn->value("seq", 0));

  // The view is drawn alone in the preview window, with the stored note and the added one.
  const json shown = shell.eval(R"(
    const view = document.querySelector('article.module[data-module="notes"][data-view="list"]');
    return { blocks: document.querySelectorAll('[data-block]').length,
             notes: [...(view?.querySelectorAll('li button') ?? [])].map((button) => button.textContent) };)",
                                "preview-1");
  EXPECT_EQ(shown["blocks"], 0);
  EXPECT_EQ(shown["notes"], json({"Groceries", "Ideas", "Note 3"}));

  // A picture of it shows the drawn view, once it has come to rest.
  ASSERT_TRUE(shell.settle("preview-1"));
  const std::string shot = (shell.folder() / "preview.png").string();
  shell.engine_control({{"push",
                         {{"method", "shell.attach"},
                          {"match", {{"role", "capture"}}},
                          {"params", {{"id", 2}, {"kind", "shot"}, {"preview", 1}, {"file", shot}}}}}});
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : shell.engine_requests())
      if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", 0) == 2) return true;
    return false;
  }));
  int width = 0, height = 0;
  EXPECT_GT(colours_in(shot, width, height), 2u);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 360);
  if (const char* keep = std::getenv("TOVRA_GUI_SHOTS")) {
    std::error_code ignored;
    std::filesystem::copy_file(shot, std::filesystem::path(keep) / "preview-mode.png",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
}
