// The question dialog on a real display (run under xvfb-run).

#include "platform/confirm_dialog.hpp"
#include "pictures/pictures.hpp"
#include "unit/system/photos/heic_fixture.hpp"
#include "unit/system/photos/heif_bomb_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sodium.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace system_requests::confirm;
using namespace std::chrono_literals;

class ConfirmDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // Asks from inside the main loop, as work posted to the main thread runs, then lets `act` play
  // the person once the dialog is up; gives what the dialog answered.
  std::optional<Heard> ask(Question question, std::optional<std::chrono::milliseconds> limit,
                           std::function<void(GtkWidget*)> act = nullptr) {
    struct Run {
      Question question;
      std::optional<std::chrono::milliseconds> limit;
      std::optional<Heard> heard;
    } run{std::move(question), limit, std::nullopt};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* run = static_cast<Run*>(data);
          confirm_dialog::ask_person(run->question, run->limit, [run](Heard heard) { run->heard = std::move(heard); });
          return G_SOURCE_REMOVE;
        },
        &run);
    while (g_main_context_pending(nullptr) || (!run.heard && !confirm_dialog::current_dialog()))
      g_main_context_iteration(nullptr, TRUE);
    if (act && confirm_dialog::current_dialog()) act(confirm_dialog::current_dialog());
    while (!run.heard) g_main_context_iteration(nullptr, TRUE);
    return run.heard;
  }

  static Question question(std::optional<std::string> always = std::nullopt, std::vector<std::string> pictures = {}) {
    return Question{"Send the message?", "To Ada", "Send", "Cancel", std::move(pictures), std::move(always)};
  }

  // The buttons' own box, as a person sees them laid out; GTK 3 offers no other way to it.
  static GtkWidget* buttons_box(GtkWidget* dialog) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return area;
  }

  static std::vector<GtkWidget*> buttons(GtkWidget* dialog) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(buttons_box(dialog)));
    std::vector<GtkWidget*> out;
    for (GList* item = children; item; item = item->next) out.push_back(GTK_WIDGET(item->data));
    g_list_free(children);
    return out;
  }

  static std::string png_base64(int width = 20, int height = 10) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    gchar* bytes = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr);
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<unsigned char*>(bytes), size,
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating zero
    g_free(bytes);
    g_object_unref(pixbuf);
    return text;
  }
};

TEST_F(ConfirmDialog, AnswersWhatThePersonClicks) {
  struct Case {
    std::optional<std::string> always;
    std::optional<std::string> button;  // the label clicked; none presses Return
    Said said;
  };
  const Case cases[] = {
      {std::nullopt, "Send", Said::yes}, {std::nullopt, "Cancel", Said::no}, {"Always", "Always", Said::always},
      {"Always", "Send", Said::yes},     {"Always", std::nullopt, Said::no},  // no is the default
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    std::string suggested;
    auto heard = ask(question(c.always), 60s, [&](GtkWidget* dialog) {
      for (GtkWidget* button : buttons(dialog)) {
        const std::string label = gtk_button_get_label(GTK_BUTTON(button));
        shown.push_back(label);
        if (gtk_style_context_has_class(gtk_widget_get_style_context(button), GTK_STYLE_CLASS_SUGGESTED_ACTION))
          suggested = label;
      }
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
      if (!c.button) {
        gtk_window_activate_default(GTK_WINDOW(dialog));
        return;
      }
      GtkWidget* chosen = nullptr;
      for (GtkWidget* button : buttons(dialog))
        if (gtk_button_get_label(GTK_BUTTON(button)) == *c.button) chosen = button;
      ASSERT_NE(chosen, nullptr) << *c.button;
      gtk_button_clicked(GTK_BUTTON(chosen));  // the answer closes the dialog
    });
    ASSERT_TRUE(heard && heard->has_value());
    EXPECT_EQ(**heard, c.said) << c.button.value_or("Return");
    // As GNOME orders a question: "always" apart at the start, the affirmative answer last.
    const std::vector<std::string> in_order =
        c.always ? std::vector<std::string>{"Always", "Cancel", "Send"} : std::vector<std::string>{"Cancel", "Send"};
    EXPECT_EQ(shown, in_order);
    EXPECT_EQ(suggested, "Send");
    EXPECT_EQ(confirm_dialog::current_dialog(), nullptr);
  }
}

TEST_F(ConfirmDialog, RunningOutOfTimeAnswersNo) {
  auto heard = ask(question("Always"), 30ms);
  ASSERT_TRUE(heard && heard->has_value());
  EXPECT_EQ(**heard, Said::no);
  EXPECT_EQ(confirm_dialog::current_dialog(), nullptr);
}

TEST_F(ConfirmDialog, ShowsPicturesAndRefusesOnesThatDoNotDecode) {
  const auto picture = png_base64();
  int images = 0;
  auto heard = ask(question(std::nullopt, std::vector<std::string>(6, picture)), 60s, [&](GtkWidget* dialog) {
    std::function<void(GtkWidget*)> count = [&](GtkWidget* widget) {
      if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_PIXBUF) ++images;
      if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item; item = item->next) count(GTK_WIDGET(item->data));
        g_list_free(children);
      }
    };
    count(dialog);
    gtk_button_clicked(GTK_BUTTON(buttons(dialog).at(1)));
  });
  EXPECT_EQ(images, 6);
  EXPECT_EQ(**heard, Said::yes);

  for (const std::string& bad : {std::string("not base64"), std::string("aGVsbG8=")}) {
    auto refused = ask(question(std::nullopt, {picture, bad}), 60s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error(), "The picture could not be shown.") << bad;
  }
}

// A small file that declares a huge picture is refused from its header: it is never decoded
// whole, on the main thread or anywhere.
TEST_F(ConfirmDialog, APictureDeclaringTooManyPixelsIsRefusedUnread) {
  const auto huge = png_base64(7000, 6000);
  ASSERT_LT(huge.size(), 2u << 20);
  auto heard = ask(question(std::nullopt, {png_base64(), huge}), 60s);
  ASSERT_TRUE(heard.has_value());
  ASSERT_FALSE(heard->has_value());
  EXPECT_EQ(heard->error(), "The picture could not be shown.");
  EXPECT_EQ(confirm_dialog::current_dialog(), nullptr);
}

std::string base64_of(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// A HEIF picture's size is read from its own boxes first: a kilobyte that would decode to
// hundreds of megabytes is refused before anything is decoded, while a HEIC photo still shows,
// its decode counted in the budget before it starts.
TEST_F(ConfirmDialog, HeifPicturesAreSizedBeforeTheyAreDecoded) {
  const auto photo = photo_fixture::heic(64, 48);
  const auto bomb = photo_fixture::heif_bomb(8192);
  if (!photo || !bomb) GTEST_SKIP() << "libheif cannot encode here";
  std::atomic<int> decodes{0};
  pictures::seams::decoding = [&](std::int64_t bytes) {
    if (bytes > 0) ++decodes;
  };
  auto refused = ask(question(std::nullopt, {base64_of(*bomb)}), 60s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error(), "The picture could not be shown.");
  EXPECT_EQ(decodes, 0);
  auto shown = ask(question(std::nullopt, {base64_of(*photo)}), 60s,
                   [](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), 1); });
  pictures::seams::decoding = nullptr;
  ASSERT_TRUE(shown.has_value() && shown->has_value());
  EXPECT_EQ(**shown, Said::no);
  EXPECT_EQ(decodes, 1);
}

// The dialog reads in the direction of its words, not the desktop's: an English question on a
// right-to-left desktop keeps its answers left to right, and an Arabic one on a left-to-right
// desktop runs from the right; words without a direction keep the desktop's.
TEST_F(ConfirmDialog, IsLaidOutInTheDirectionOfItsWords) {
  struct Case {
    std::string asking;
    GtkTextDirection desktop;
    GtkTextDirection laid_out;
  };
  const Case cases[] = {
      {"Send the message?", GTK_TEXT_DIR_RTL, GTK_TEXT_DIR_LTR},
      {"هل ترسل الرسالة؟", GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL},
      {"123?", GTK_TEXT_DIR_RTL, GTK_TEXT_DIR_RTL},
      {"123?", GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_LTR},
  };
  for (const auto& c : cases) {
    gtk_widget_set_default_direction(c.desktop);
    Question asked = question();
    asked.asking = c.asking;
    std::vector<GtkTextDirection> directions;
    ask(asked, 60s, [&](GtkWidget* dialog) {
      directions.push_back(gtk_widget_get_direction(dialog));
      for (GtkWidget* button : buttons(dialog)) directions.push_back(gtk_widget_get_direction(button));
      directions.push_back(gtk_widget_get_direction(buttons_box(dialog)));
      gtk_dialog_response(GTK_DIALOG(dialog), 1);
    });
    gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
    ASSERT_EQ(directions.size(), 4u) << c.asking;
    for (auto direction : directions) EXPECT_EQ(direction, c.laid_out) << c.asking;
  }
}

TEST_F(ConfirmDialog, RefusesToAskOutsideTheMainLoop) {
  std::optional<Heard> heard;
  confirm_dialog::ask_person(question(), 60s, [&](Heard h) { heard = std::move(h); });
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->error(), "This computer could not show the question.");
}

}  // namespace
