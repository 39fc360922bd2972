#pragma once
// The question dialog on GTK: non-blocking, answered through its response signal. Main thread only.

#include "system/confirm.hpp"

typedef struct _GtkWidget GtkWidget;

namespace confirm_dialog {

// Shows the question and answers through `reply` once: the person's button, or no when the limit
// runs out or the dialog is closed. Pictures that cannot be decoded end the question with a
// problem before anything is shown.
void ask_person(const system_requests::confirm::Question& question, std::optional<std::chrono::milliseconds> limit,
                system_requests::confirm::Reply reply);

// At exit: every question still shown is answered with `outcome` and its dialog closed.
void answer_every_open(const system_requests::confirm::Heard& outcome);

// The dialog currently shown by ask_person, for GUI tests; nothing when none is up.
GtkWidget* current_dialog();

}  // namespace confirm_dialog
