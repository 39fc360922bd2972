#pragma once
// What tests put between the stores and the data server, where its own behaviour cannot be had on a
// private bus: a backend that gives new objects ids of its own (as an online account's does; the
// local ones keep the id they are sent), and a call the data server refuses part-way through a
// write. Nothing sets them in the app.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace eds {

struct Seams {
  // The id a new object is stored under, given the one it is sent with.
  std::function<std::string(const std::string& id)> given_id;
  // Why the data server refuses a call (as "add", "modify", "remove"), or nothing.
  std::function<std::optional<std::string>(std::string_view call)> refused;
};

Seams& seams();

// The id a new object sent as `id` is stored under.
std::string given_id(const std::string& id);
// Why a call is refused, or nothing.
std::optional<std::string> refused(std::string_view call);

}  // namespace eds
