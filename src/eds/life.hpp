#pragma once
// A client's life on the data server. The calendar and address-book services run in processes of
// their own, which end when they crash or a package update replaces them: the bus starts them
// again at the next connect, but a client made before keeps failing ("no owner", "object does not
// exist"). A store follows each client's "backend-died", lets go of it and connects again.

#include <libedataserver/libedataserver.h>

namespace eds {

// Tells whether the process behind a client ended. Lives no longer than the client.
class Lifeline {
 public:
  explicit Lifeline(gpointer client);
  ~Lifeline();
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  bool died() const { return died_; }

 private:
  gpointer client_;
  gulong handler_;
  bool died_ = false;
};

// Lets go of a view: the handlers given `data` disconnected and the reference dropped. No call is
// made: stopping a view is a blocking call that a hung data server holds for the bus's 25 s, and
// the last reference ends the view there without a wait.
void let_go(gpointer view, gpointer data);

}  // namespace eds
