#pragma once
// Reading the bridge script's messages, which arrive as the web view's values: only their short
// members are read at once; the arguments, as pieces of text, later and one piece at a time.
// Main thread only: these values belong to WebKit's script context there.

#include "page/arrivals.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace platform {

struct BridgeMessage {
  std::optional<std::string> token;
  std::optional<std::string> command;
  std::optional<double> call;  // the bridge script's number for this call, the key of its answer
  // The arguments' text: at least this many bytes, in pieces read by `next`; none when the
  // message has no readable arguments.
  std::size_t at_least_bytes = 0;
  page::Arrivals::NextPiece next;
};

BridgeMessage read_bridge_message(JSCValue* message);

// Answers a script message at once, inside its signal: the value is made in the message's own
// script context, which is the one WebKit replies in while the signal runs.
void reply_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& json_text);

}  // namespace platform
