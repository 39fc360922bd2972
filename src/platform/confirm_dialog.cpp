#include "platform/confirm_dialog.hpp"

#include "pictures/pictures.hpp"
#include "platform/windows.hpp"
#include "unicode/text.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace confirm_dialog {

namespace {

using system_requests::confirm::Heard;
using system_requests::confirm::Said;

enum Response { response_no = 1, response_yes = 2, response_always = 3 };

struct Asking {
  GtkWidget* dialog = nullptr;
  guint timer = 0;
  bool has_always = false;
  system_requests::confirm::Reply reply;
};

std::vector<GtkWidget*> shown;

void finish(Asking* asking, Heard said) {
  if (asking->timer) g_source_remove(asking->timer);
  asking->timer = 0;
  std::erase(shown, asking->dialog);
  auto reply = std::move(asking->reply);
  g_signal_handlers_disconnect_by_data(asking->dialog, asking);
  gtk_widget_destroy(asking->dialog);  // frees `asking` through the dialog's data
  reply(said);
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  Said said = Said::no;
  if (response == response_yes) said = Said::yes;
  if (response == response_always && asking->has_always) said = Said::always;
  finish(asking, said);
}

gboolean on_time_out(gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  asking->timer = 0;
  finish(asking, Said::no);
  return G_SOURCE_REMOVE;
}

// Pictures are decoded at most this many pixels on their longer side: twice the largest tile,
// for screens at double scale. Whatever the engine's bytes declare, no more is decoded.
constexpr int decoded_side = 2 * 88;

std::optional<pictures::Pixbuf> picture_of(const std::string& base64) {
  auto bytes = system_requests::confirm::decode_base64(base64);
  if (!bytes) return std::nullopt;
  return pictures::decoded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), decoded_side,
                           pictures::most_pixels);
}

// A question whose pictures are being decoded off the main thread; answered at exit if it is
// still waiting then.
struct Decoding {
  system_requests::confirm::Question question;
  std::optional<std::chrono::milliseconds> limit;
  std::chrono::steady_clock::time_point asked;
  system_requests::confirm::Reply reply;
  std::vector<pictures::Pixbuf> decoded;
  bool readable = true;
};

std::vector<std::shared_ptr<Decoding>> decoding;

// The picture scaled to fit a square of `size`, keeping its proportions (up or down).
GtkWidget* image_of(GdkPixbuf* picture, int size) {
  const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
  const double scale = static_cast<double>(size) / std::max(w, h);
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(picture, std::max(1, static_cast<int>(std::lround(w * scale))),
                              std::max(1, static_cast<int>(std::lround(h * scale))), GDK_INTERP_BILINEAR);
  GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
  g_object_unref(scaled);
  gtk_widget_set_size_request(image, size, size);
  return image;
}

// A widget's direction does not reach its children in GTK 3: set on each, the inner ones too.
void set_direction(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          set_direction(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
        },
        GINT_TO_POINTER(direction));
}

void show(const system_requests::confirm::Question& question, const std::vector<pictures::Pixbuf>& pictures,
          std::optional<std::chrono::milliseconds> limit, system_requests::confirm::Reply reply) {
  // Over the main window when it is shown: attached to it and modal, so the answer belongs to it.
  GtkWidget* main = platform::window_labelled("main");
  GtkWindow* parent = main && gtk_widget_get_visible(main) ? GTK_WINDOW(main) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             question.asking.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
  if (main) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(main)));
  // As GNOME lays out a question: the affirmative answer last, in the suggested style; the most
  // permissive ("always") apart at the start; no stays the default, so Enter never allows.
  if (question.always) gtk_dialog_add_button(GTK_DIALOG(dialog), question.always->c_str(), response_always);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.no.c_str(), response_no);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes.c_str(), response_yes);
  gtk_style_context_add_class(gtk_widget_get_style_context(yes), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), response_no);

  if (pictures.size() == 1) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image_of(pictures[0].get(), 64));
    G_GNUC_END_IGNORE_DEPRECATIONS
  } else if (pictures.size() > 1) {
    const auto grid = system_requests::confirm::picture_grid(pictures.size());
    GtkWidget* layout = gtk_fixed_new();
    gtk_widget_set_size_request(layout, grid.width, grid.height);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const auto& tile = grid.tiles[i];
      gtk_fixed_put(GTK_FIXED(layout), image_of(pictures[i].get(), tile.size), tile.x, tile.y);
    }
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), layout, FALSE, FALSE, 0);
  }

  // Laid out in the direction of its words: English on a right-to-left desktop reads left to right,
  // with its answers in the order English expects. Text without a strong direction keeps the
  // desktop's.
  const auto words = unicode::base_direction(question.asking);
  if (words != unicode::Direction::neutral)
    set_direction(dialog, words == unicode::Direction::left_to_right ? GTK_TEXT_DIR_LTR : GTK_TEXT_DIR_RTL);

  auto* asking = new Asking{dialog, 0, question.always.has_value(), std::move(reply)};
  g_object_set_data_full(G_OBJECT(dialog), "tovra-asking", asking,
                         [](gpointer data) { delete static_cast<Asking*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), asking);
  if (limit) {
    const auto ms = std::min<std::chrono::milliseconds::rep>(limit->count(), G_MAXUINT);
    asking->timer = g_timeout_add(static_cast<guint>(ms), on_time_out, asking);
  }
  shown.push_back(dialog);
  // Alone (the window hidden to the tray), it must not go under other windows unseen.
  if (!parent) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Back on the main thread: the dialog, with what is left of the time limit.
gboolean on_decoded(gpointer data) {
  auto job = *static_cast<std::shared_ptr<Decoding>*>(data);
  if (std::erase(decoding, job) == 0) return G_SOURCE_REMOVE;  // answered at exit meanwhile
  if (!job->readable) {
    job->reply(Heard(std::unexpected(system_requests::confirm::picture_problem)));
    return G_SOURCE_REMOVE;
  }
  auto limit = job->limit;
  if (limit) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job->asked);
    if (spent >= *limit) {
      job->reply(Said::no);
      return G_SOURCE_REMOVE;
    }
    *limit -= spent;
  }
  show(job->question, job->decoded, limit, std::move(job->reply));
  return G_SOURCE_REMOVE;
}

// On a thread of the dialog's own: the pictures, each read for its size first. A decode may wait
// for its share of the decode budget, so it never runs on GLib's shared workers, which the page's
// assets need.
void decode_pictures(gpointer data, gpointer) {
  auto* held = static_cast<std::shared_ptr<Decoding>*>(data);
  auto* job = held->get();
  for (const auto& text : job->question.pictures) {
    auto picture = picture_of(text);
    if (!picture) {
      job->readable = false;
      job->decoded.clear();
      break;
    }
    job->decoded.push_back(std::move(*picture));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, on_decoded, held,
                  [](gpointer data) { delete static_cast<std::shared_ptr<Decoding>*>(data); });
}

// Two questions' pictures are decoded at once; more wait their turn.
GThreadPool* decoders() {
  static GThreadPool* pool = g_thread_pool_new(decode_pictures, nullptr, 2, FALSE, nullptr);
  return pool;
}

}  // namespace

void ask_person(const system_requests::confirm::Question& question, std::optional<std::chrono::milliseconds> limit,
                system_requests::confirm::Reply reply) {
  if (!g_main_context_is_owner(g_main_context_default())) {
    reply(Heard(std::unexpected(system_requests::confirm::not_main_thread_problem)));
    return;
  }
  if (question.pictures.empty()) {
    show(question, {}, limit, std::move(reply));
    return;
  }
  // Decoding can take a while; the main thread goes on meanwhile.
  auto job = std::make_shared<Decoding>(
      Decoding{question, limit, std::chrono::steady_clock::now(), std::move(reply), {}, true});
  decoding.push_back(job);
  g_thread_pool_push(decoders(), new std::shared_ptr<Decoding>(job), nullptr);
}

void answer_every_open(const Heard& outcome) {
  for (auto& job : std::exchange(decoding, {})) job->reply(outcome);
  // Each finish takes its dialog off the list.
  while (!shown.empty()) {
    auto* asking = static_cast<Asking*>(g_object_get_data(G_OBJECT(shown.back()), "tovra-asking"));
    if (!asking) {
      shown.pop_back();
      continue;
    }
    finish(asking, outcome);
  }
}

GtkWidget* current_dialog() { return shown.empty() ? nullptr : shown.back(); }

}  // namespace confirm_dialog
