#pragma once
// One update of the engine's notification feed, the resume point that carries a new subscription
// on from the last update, and the shell's own table of the notifications it delivered (the
// desktop's notification servers cannot list them).

#include "menu_bar/feed.hpp"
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
  std::vector<menu_bar::ModuleItems> menu_bar;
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
  std::uint32_t server_id = 0;  // the notification server's id
  std::optional<Posted> posted;  // none for the shell's own notices
  std::string title;
  std::optional<std::string> body;  // as shown; none or "" when it had none
};

class Delivered {
 public:
  void add(DeliveredEntry entry) { entries_.push_back(std::move(entry)); }
  // The server closed it (dismissed, expired or taken back).
  void closed(std::uint32_t server_id);
  const DeliveredEntry* find(std::uint32_t server_id) const;
  // Server ids that the withdrawn entries match, byte for byte on title and body; ids play no part.
  std::vector<std::uint32_t> matching(const std::vector<Posted>& withdrawn) const;
  std::vector<std::uint32_t> all() const;
  const std::vector<DeliveredEntry>& entries() const { return entries_; }

 private:
  std::vector<DeliveredEntry> entries_;
};

}  // namespace notify
