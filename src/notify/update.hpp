#pragma once
// One update of the engine's notification feed, the resume point that carries a new subscription
// on from the last update, and the shell's own table of the notifications it delivered (the
// desktop's notification servers cannot list them).

#include "notify/menu_items.hpp"
#include "notify/posted.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace notify {

struct Update {
  std::string epoch;
  std::int64_t badge = 0;
  std::vector<ModuleItems> menu_bar;
  std::vector<Posted> recent;
  std::vector<Posted> show;
  std::vector<Posted> withdraw;
  std::int32_t up_to = 0;
};

struct Resume {
  std::string epoch;
  std::int32_t after = 0;
  bool operator==(const Resume&) const = default;
};

// All seven keys are needed; one bad entry makes the whole update unreadable.
std::expected<Update, std::string> parse_update(const json& value);
// None before the first update, then {"epoch", "after"}.
std::optional<json> subscribe_params(const std::optional<Resume>& resume);
// Whether an update of this epoch voids what is delivered: only when there was an earlier one.
bool epoch_changed(const std::optional<Resume>& before, std::string_view epoch);

struct DeliveredEntry {
  std::uint64_t local = 0;                 // the shell's own number for it, given by add
  std::optional<std::uint32_t> server_id;  // none while the post is on its way
  std::optional<Posted> posted;            // none for the shell's own notices
  std::string title;
  std::optional<std::string> body;  // as shown; none or "" when it had none
  std::string server;               // who showed it (platform::ShownNotice::server)
};

class Delivered {
 public:
  // Its local number.
  std::uint64_t add(DeliveredEntry entry);
  // The post came back with the server's id; a server that reused an id replaced that one. False
  // when the entry was taken back meanwhile: the server's id must then be closed.
  bool shown(std::uint64_t local, std::uint32_t server_id, std::string server);
  // The server closed it (dismissed, expired or taken back).
  void closed(std::uint32_t server_id);
  // Removes the entries; the server ids of those already shown.
  std::vector<std::uint32_t> take(const std::vector<std::uint64_t>& locals);
  const DeliveredEntry* find(std::uint32_t server_id) const;
  // The entry that shows the engine's notification `id`.
  const DeliveredEntry* of_posted(std::int32_t id) const;
  // Local numbers of what the withdrawn entries match, byte for byte on title and body; ids play no part.
  std::vector<std::uint64_t> matching(const std::vector<Posted>& withdrawn) const;
  std::vector<std::uint64_t> all() const;
  const std::vector<DeliveredEntry>& entries() const { return entries_; }

 private:
  std::vector<DeliveredEntry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace notify
