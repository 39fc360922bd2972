#pragma once
// What a store's writes owe the data server. A write is all or nothing: each object a failed write
// had sent is put back as it was, at once or, when its calendar does not answer, by a later look or
// write once it does (owed). While a write waits on its answer, what it would leave if none came is
// on its way. Both are kept in the app home (stores::TakeBack) until paid or answered, so a next
// start takes them back.

#include "system/ical/objects.hpp"
#include "system/ical/sources.hpp"
#include "system/stores/take_back.hpp"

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
  // Reads an object again from its source into the objects: the copy follows a put-back at once.
  using Reread = std::function<void(Source& source, const std::string& uid)>;

  Owed(Sources& sources, Objects& objects, std::filesystem::path file, Same same, Reread reread)
      : sources_(&sources),
        objects_(&objects),
        take_back_(std::move(file)),
        same_(std::move(same)),
        reread_(std::move(reread)) {}

  // What an earlier run left owed (a write the app ended before hearing the end of), to be taken
  // back before anything is answered.
  void read_earlier();
  // What failed writes owe, put back where the data server takes it now; the rest waits.
  void pay();
  bool owes() const { return !owed_.empty(); }
  // A source no longer there: nothing is left there to put back.
  void drop_source(const std::string& uid);

  // Before a write's calls go out: each object it sends (`planned`) as it was, kept as on its way
  // until the write is answered.
  void hold(const Sent& planned);
  bool under_way() const { return !on_its_way_.empty(); }
  // Once the write's answer is heard: nothing more on its way.
  void answered();
  // After a write that failed: what it touched as it was, in memory and on the data server (`sent`
  // names the objects whose calls went out, by source and the id they were sent with or given;
  // `given`: the ids the calendars gave, by the ids sent).
  void put_back(const Sent& sent, const std::map<std::string, std::string>& given);

 private:
  // Puts an object back as it was before a write; false when the data server did not take it now.
  bool restore(const Undo& undo);
  // The app home holds what is owed and on its way now; false when it could not be written.
  bool keep(home_files::Lasting lasting = home_files::Lasting::computer_crash);

  Sources* sources_;
  Objects* objects_;
  stores::TakeBack take_back_;
  Same same_;
  Reread reread_;
  std::vector<Undo> owed_;
  std::vector<Undo> on_its_way_;
};

}  // namespace system_requests::ical
