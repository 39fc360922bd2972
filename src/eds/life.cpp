/*
 * Follows a client's "backend-died" signal through a flag whose address the handler holds, so a
 * Lifeline must be destroyed before its client, while the handler can still be disconnected.
 */
#include "eds/life.hpp"

namespace eds {

Lifeline::Lifeline(gpointer client)
    : client_(client),
      handler_(g_signal_connect(client, "backend-died",
                                G_CALLBACK(+[](gpointer, gpointer died) { *static_cast<bool*>(died) = true; }),
                                &died_)) {}

Lifeline::~Lifeline() { g_signal_handler_disconnect(client_, handler_); }

void let_go(gpointer view, gpointer data) {
  if (!view) return;
  g_signal_handlers_disconnect_by_data(view, data);
  g_object_unref(view);
}

}  // namespace eds
