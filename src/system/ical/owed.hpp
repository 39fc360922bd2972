#pragma once
// What a store's writes owe the data server. A write is all or nothing: each object a failed write
// had sent is put back as it was, at once or, when its calendar does not answer, by a later look or
// write once it does (owed). While a write waits on its answer, what it would leave if none came is
// on its way. Both are kept in the app home (stores::TakeBack) until paid or answered, so a next
// start takes them back.

#include "system/ical/objects.hpp"
#include "system/ical/sources.hpp"
#include "system/stores/owed_undos.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace system_requests::ical {

// An object as it was before a write that failed, owed to its calendar until it is put back there.
struct Undo {
  std::string source;
  std::string uid;
  std::vector<std::string> texts;  // its components, the object itself first; none: it was not there
  std::vector<std::string> sent;   // what the write would have made of it there
};

// An Undo as the app home keeps it (see TakeBack), and back; none for an entry that is not one.
nlohmann::json kept_of(const Undo& undo);
std::optional<Undo> undo_of(const nlohmann::json& entry);

// Objects of a write, by their source and UID.
using Sent = std::set<std::pair<std::string, std::string>>;

class Owed {
 public:
  // Whether two sets of an object's components in a source make the same items of the service:
  // an object is as the app left it when the app reads it so, whatever the data server added.
  using Same = std::function<bool(const std::string& source, const std::vector<std::string>& a,
                                  const std::vector<std::string>& b)>;
  // What the store does with an object it puts back on the data server (`put`: it was put
  // back, so the copy reads it again at once; else it is only looked at): the store's copy is its
  // own to change.
  using PutBack = std::function<void(Source& source, const std::string& uid, bool put)>;

  // Reads the store's objects (what a write touched, as it was), never changes them.
  Owed(Sources& sources, const Objects& objects, std::filesystem::path file, Same same, PutBack put_back)
      : sources_(&sources),
        objects_(&objects),
        kept_(std::move(file), kept_of, undo_of),
        same_(std::move(same)),
        put_back_(std::move(put_back)) {}

  // What an earlier run left owed (a write the app ended before hearing the end of), to be taken
  // back before anything is answered.
  void read_earlier() { kept_.read_earlier(); }
  // What failed writes owe, put back where the data server takes it now; the rest waits.
  void pay() {
    kept_.pay([this](const Undo& undo) { return restore(undo); });
  }
  bool owes() const { return kept_.owes(); }
  // A source no longer there: nothing is left there to put back.
  void drop_source(const std::string& uid);

  // Before a write's calls go out: each object it sends (`planned`) as it was, kept as on its way
  // until the write is answered.
  void hold(const Sent& planned);
  bool under_way() const { return kept_.under_way(); }
  // Once the write's answer is heard: nothing more on its way.
  void answered() { kept_.answered(); }
  // After a write that failed: each object a call went out for, as it was before the write and as
  // the write made it (`sent` names them by source and the id they were sent with or given;
  // `given`: the ids the calendars gave, by the ids sent), read before the store puts its copy
  // back; then put back on the data server, or owed.
  std::vector<Undo> undos(const Sent& sent, const std::map<std::string, std::string>& given) const;
  void put_back(std::vector<Undo> undos);

 private:
  // Puts an object back as it was before a write; false when the data server did not take it now.
  bool restore(const Undo& undo);

  Sources* sources_;
  const Objects* objects_;
  stores::OwedUndos<Undo> kept_;
  Same same_;
  PutBack put_back_;
};

}  // namespace system_requests::ical
