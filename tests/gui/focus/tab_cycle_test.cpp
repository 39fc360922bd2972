// Tab round an app web view on a real display (run under xvfb-run): from the page's last control
// to its first and back, frames included, whether or not the window has a header bar.

#include "platform/focus_cycle.hpp"
#include "platform/key_press.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Generous: the machine may be busy; waits end as soon as the condition holds.
constexpr auto patience = 60s;

bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Three buttons with a frame between the second and the third, which holds two of its own.
constexpr const char* page = R"(<!doctype html><body>
  <button id="a">A</button><button id="b">B</button>
  <iframe srcdoc="<button id='f1'>F1</button><button id='f2'>F2</button>"></iframe>
  <button id="c">C</button>
  <script>
    window.keys = 0;
    addEventListener('keydown', (e) => { keys++; window.pressed = e.key + (e.shiftKey ? '+Shift' : ''); }, true);
  </script>
</body>)";

// Where the focus is, following it into the frame: "a", "f2", or "body" when on nothing.
constexpr const char* focused = R"(
  const inner = document.activeElement?.contentDocument?.activeElement;
  const active = inner && inner !== inner.ownerDocument.body ? inner : document.activeElement;
  return !active || active === document.body ? 'body' : active.id;)";

class TabCycle : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 500, 300);
    if (GetParam()) {
      // A header bar with a control of its own, as a window's menu button would be.
      GtkWidget* bar = gtk_header_bar_new();
      gtk_header_bar_pack_start(GTK_HEADER_BAR(bar), gtk_button_new_with_label("Menu"));
      gtk_window_set_titlebar(GTK_WINDOW(window_), bar);
    }
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    platform::keep_tab_in_page(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    bool loaded = false;
    const gulong handler =
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(view_, page, "about:blank");
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    g_signal_handler_disconnect(view_, handler);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    ASSERT_TRUE(spin_until([&] {
      return gtk_widget_has_focus(GTK_WIDGET(view_)) &&
             run("return !!document.querySelector('iframe').contentDocument?.getElementById('f2');") == "true";
    }));
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }

  // Runs `body` as a function in the page; its value as JSON text, or "failed".
  std::string run(const std::string& body) {
    struct Wait {
      bool done = false;
      std::string value;
    } wait;
    webkit_web_view_call_async_javascript_function(
        view_, ("return JSON.stringify((() => {" + body + "})());").c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* wait = static_cast<Wait*>(data);
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            char* text = jsc_value_to_string(value);
            wait->value = text;
            g_free(text);
            g_object_unref(value);
          } else {
            wait->value = "failed";
          }
          wait->done = true;
        },
        &wait);
    spin_until([&] { return wait.done; });
    return wait.value;
  }

  // A key press as the display delivers it, to the window.
  void press(guint keyval, GdkModifierType state = GdkModifierType(0)) {
    ASSERT_TRUE(platform::press_key(window_, keyval, state));
  }

  std::string focus() { return run(focused); }
  bool focus_becomes(const std::string& id) {
    return spin_until([&] { return focus() == "\"" + id + "\""; });
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_P(TabCycle, TabAndShiftTabGoRoundThePageAndIntoItsFrame) {
  const std::string forward[] = {"a", "b", "f1", "f2", "c", "a", "b"};
  for (const auto& id : forward) {
    press(GDK_KEY_Tab);
    ASSERT_TRUE(focus_becomes(id)) << "Tab to " << id << ", the focus is on " << focus();
  }
  // Back from the first control to the last, and on through the frame. A keyboard sends Shift+Tab
  // as ISO_Left_Tab; the page hears Tab with Shift, as in a browser.
  const std::string backward[] = {"a", "c", "f2", "f1", "b"};
  for (const auto& id : backward) {
    press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    ASSERT_TRUE(focus_becomes(id)) << "Shift+Tab to " << id << ", the focus is on " << focus();
    EXPECT_EQ(run("return pressed;"), "\"Tab+Shift\"");
  }
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view_))) << "the page kept the window's focus";
}

TEST_P(TabCycle, TabLeavingTheFramesLastControlComesBackToThePagesFirst) {
  run("document.getElementById('c').remove(); return true;");
  run("document.querySelector('iframe').contentDocument.getElementById('f2').focus(); return true;");
  ASSERT_TRUE(focus_becomes("f2"));
  press(GDK_KEY_Tab);
  EXPECT_TRUE(focus_becomes("a")) << "the focus is on " << focus();
  press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(focus_becomes("f2")) << "the focus is on " << focus();
}

// With nothing to stop at, the press is given to the page once more and no more than that.
TEST_P(TabCycle, APageWithNothingToStopAtGetsThePressOnceMore) {
  run("document.body.inert = true; return true;");
  press(GDK_KEY_Tab);
  ASSERT_TRUE(spin_until([&] { return run("return keys;") == "2"; }));
  // A control appears; the next press goes to it straight from nothing, with no press given again.
  run("document.body.inert = false; document.querySelector('iframe').remove(); "
      "for (const id of ['b', 'c']) document.getElementById(id).remove(); return true;");
  press(GDK_KEY_Tab);
  ASSERT_TRUE(focus_becomes("a")) << "the focus is on " << focus();
  EXPECT_EQ(run("return keys;"), "3");
}

INSTANTIATE_TEST_SUITE_P(Windows, TabCycle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithHeaderBar" : "WebViewAlone"; });

}  // namespace
