#pragma once
// What a store of data-server sources serves (see SourceStore): the items of one service, made of
// the objects its calendars or task lists hold and kept current for the service's answers, and the
// writes of its records made into steps. Calendar's are events, Reminders' are reminders.

#include "system/ical/objects.hpp"
#include "system/ical/sending.hpp"
#include "system/ical/sources.hpp"
#include "system/stores/record_store.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::ical {

class Items {
 public:
  virtual ~Items() = default;

  // Reads a component of `source` as the service reads it; none when it is none of the service's
  // items (a changed occurrence of a task, a component without a UID). Safe on any thread: a first
  // load and a burst of changes are read on every processor. `component`: the one `text` was made
  // of, when at hand (read in place, not parsed again).
  virtual std::optional<Taken> read(const std::string& source, std::string_view text, ICalComponent* component,
                                    const ZoneLookup& zones) const = 0;

  // The first load: the objects read, none of them held yet.
  virtual std::expected<void, std::string> load(const std::vector<std::string>& uids) = 0;
  // What these objects' components make now, taken in; true when an answer changed.
  virtual std::expected<bool, std::string> follow(const std::set<std::string>& uids) = 0;
  // Whether two sets of an object's components in a source make the same items: an object is as
  // the app left it when the app reads it so, whatever the data server added.
  virtual bool same(const std::string& source, const std::vector<std::string>& a,
                    const std::vector<std::string>& b) const = 0;

  // Whether the records of `kind` are answered from the items rather than the store's copy.
  virtual bool answers(const std::string& kind) const = 0;
  virtual std::expected<std::vector<stores::Record>, std::string> find(const stores::Query& query) const = 0;
  virtual std::expected<std::optional<stores::Record>, std::string> get(const std::string& kind,
                                                                        const std::string& id) const = 0;
  // Whether the items of `kind` are kept in the shape the service reads them (stores::Held), and
  // those a query of such a kind finds, in the copy's order.
  virtual bool holds(const std::string& kind) const = 0;
  virtual std::vector<const stores::Held*> find_held(const stores::Query& query) const = 0;
  // Why a query cannot be answered whole now, beside the sources that could not be read.
  virtual std::optional<std::string> problem(const stores::Query& query) const = 0;

  // The steps a change of one of the service's records takes (`all`: the whole write's changes).
  virtual std::expected<void, std::string> plan(const stores::Change& change, const std::vector<stores::Change>& all,
                                                Plan& plan) = 0;

  // A source connected and watched (before its view starts), and one let go of.
  virtual void opened(Source& source) { (void)source; }
  virtual void let_go(Source& source) { (void)source; }
  // Every source being opened read, its view complete.
  virtual void loaded() {}
  // A look at the sources (a catch-up), before the views' notices are taken.
  virtual void looking() {}
  // The objects just taken in (by a catch-up or the first load).
  virtual void followed(const std::set<std::string>& uids) { (void)uids; }
  // When the items want a look at the sources without news from them; none: no look.
  virtual std::optional<std::chrono::milliseconds> next_look() const { return std::nullopt; }
};

}  // namespace system_requests::ical
