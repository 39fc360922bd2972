#pragma once
// One source of the desktop's data server (a calendar, a task list, an address book) as a store
// holds it through its life: connected, watched by a view, lost with the reason every answer then
// names, and connected again once the data server process behind it ended (see eds::Lifeline) or,
// when it could not be read, once a pause is over. What a store reads and writes through the
// client is the store's own; this holds only the connection and its state.

#include "eds/eds.hpp"
#include "eds/life.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace system_requests::stores {

// How long a source that could not be read waits before it is tried again.
inline constexpr std::chrono::seconds reconnect_pause{5};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection() = default;
  // Lets go of its view and client.
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;

  std::string uid;
  eds::Ref<ESource> source;
  bool writable = false;
  // Why it cannot be read now (zero-length: it can), and when it was last connected or tried.
  std::string lost;
  Clock::time_point tried;

  bool open() const { return client_ != nullptr; }
  // True once the data server process behind the client ended.
  bool died() const { return life_ && life_->died(); }
  // Whether a look connects it again: its process ended, or it was lost and the pause is over.
  bool due(Clock::time_point now, Clock::duration pause = reconnect_pause) const;

  // A new try: what was connected let go of, the last reason forgotten, the time noted.
  void begin(Clock::time_point now = Clock::now());
  // Takes a client just connected: followed for its process's end, its writability read.
  void connected(EClient* client);
  // Takes the view started on the client; `handlers` is the data its signal handlers were given.
  void watched(gpointer view, gpointer handlers);
  // Lets go of the view and client without a call: a hung data server would hold a stop.
  void let_go();
  // Cannot be read now: let go of, with the reason kept for every answer.
  void lose(std::string why);

 protected:
  gpointer client_object() const { return client_.get(); }
  gpointer view_object() const { return view_; }

 private:
  eds::Ref<GObject> client_;
  std::unique_ptr<eds::Lifeline> life_;  // declared after the client: it must not outlive it
  gpointer view_ = nullptr;
  gpointer handlers_ = nullptr;
};

// A connection with its client's and view's own types.
template <class Client, class View>
class ConnectionOf : public Connection {
 public:
  Client* client() const { return static_cast<Client*>(client_object()); }
  View* view() const { return static_cast<View*>(view_object()); }
};

// Adds the words every answer gives for a source that could not be read to `out` ("The calendar
// \"Work\" could not be read: why."), sentences apart by a space; `what` names its kind.
void name_lost(std::string& out, std::string_view what, std::string_view name, std::string_view why);

}  // namespace system_requests::stores
