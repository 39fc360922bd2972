/*
 * Keeps a data server client, its lifeline and its view in step, so that they are released
 * together and in a fixed order through let_go. A try starts with begin, goes on through connected
 * and watched, or ends in lose; due reads the state these leave to decide on another try.
 */
#include "system/stores/connection.hpp"

#include <utility>

namespace system_requests::stores {

Connection::~Connection() { let_go(); }

Connection::Connection(Connection&& other) noexcept
    : uid(std::move(other.uid)),
      source(std::move(other.source)),
      writable(std::exchange(other.writable, false)),
      lost(std::move(other.lost)),
      tried(other.tried),
      client_(std::move(other.client_)),
      life_(std::move(other.life_)),
      view_(std::exchange(other.view_, nullptr)),
      handlers_(std::exchange(other.handlers_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this == &other) return *this;
  // Assigning the members directly would replace the client while the old lifeline still stood.
  let_go();
  uid = std::move(other.uid);
  source = std::move(other.source);
  writable = std::exchange(other.writable, false);
  lost = std::move(other.lost);
  tried = other.tried;
  client_ = std::move(other.client_);
  life_ = std::move(other.life_);
  view_ = std::exchange(other.view_, nullptr);
  handlers_ = std::exchange(other.handlers_, nullptr);
  return *this;
}

bool Connection::due(Clock::time_point now, Clock::duration pause) const {
  // lose leaves `tried` alone, so the pause counts from the start of the try: begun at 10 s and
  // lost at 12 s, it is due at 15 s.
  return died() || (!lost.empty() && now - tried >= pause);
}

void Connection::begin(Clock::time_point now) {
  let_go();
  lost.clear();
  tried = now;
}

void Connection::connected(EClient* client) {
  life_.reset();
  client_.reset(reinterpret_cast<GObject*>(client));
  life_ = std::make_unique<eds::Lifeline>(client);
  const auto& api = eds::sources();
  writable = api && !api->e_client_is_readonly(client);
}

void Connection::watched(gpointer view, gpointer handlers) {
  eds::let_go(view_, handlers_);
  view_ = view;
  handlers_ = handlers;
}

void Connection::let_go() {
  eds::let_go(view_, handlers_);
  view_ = nullptr;
  handlers_ = nullptr;
  life_.reset();
  client_.reset();
  writable = false;
}

void Connection::lose(std::string why) {
  let_go();
  lost = std::move(why);
}

// Trailing dots and spaces of `why` are cut so the sentence ends in one full stop: "timed out. "
// gives "timed out."
void name_lost(std::string& out, std::string_view what, std::string_view name, std::string_view why) {
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.remove_suffix(1);
  if (!out.empty()) out += ' ';
  out.append(what).append(" \"").append(name).append("\" could not be read: ").append(why).append(".");
}

}  // namespace system_requests::stores
