// The answers written by hand as JSON text (system/json_text's JsonWriter) against the same answers
// built as nlohmann values and dumped as the answer line dumps a value, in alternating rounds: the
// file listing of 100,000 entries, a file's 4 MiB text chunk, a 4 MiB chunk read as Base64 (the
// tool itself, reading the file, beside the same read, encoded and built as a value), a page of
// 1,000 people of the contacts listing and a year's 31,386 events of the calendar listing. Each
// pair is first checked to write the same bytes. Prints the median of each way and ours over
// nlohmann's, with the load and the processors it ran on; the last line is the worst of those
// ratios (below 1: every hand writer is quicker).
// Usage: bench-json-writers [ROUNDS]

#include "../common/bench_tools.hpp"
#include "../common/contact_value.hpp"
#include "base64/base64.hpp"
#include "system/calendar/rules.hpp"
#include "system/contacts/records.hpp"
#include "system/files/listing.hpp"
#include "system/files/reading.hpp"
#include "system/files/rules.hpp"
#include "system/files/tools.hpp"
#include "system/json_text.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A list written by hand, each item by `write`, in room for `expected` bytes.
template <class Item, class Write>
std::string written_list(const std::vector<Item>& items, Write write, std::size_t expected = 0) {
  JsonWriter out(expected);
  out.begin_array();
  for (const auto& item : items) write(out, item);
  out.end_array();
  return std::string(std::move(out).done().text());
}

// The same list as nlohmann values, each item's made by `value`, dumped.
template <class Item, class Value>
std::string dumped_list(const std::vector<Item>& items, Value value) {
  json list = json::array();
  for (const auto& item : items) list.push_back(value(item));
  return dumped(list);
}

struct Writer {
  std::string name;
  std::function<std::string()> ours;    // the hand writer's text
  std::function<std::string()> values;  // nlohmann's value built and dumped
};

// --- the file listing

struct Listing {
  files::listing::Entries entries;
  std::vector<const files::listing::Entry*> ordered;
};

Listing make_listing(std::size_t count) {
  Listing out;
  const auto now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string folder = "folder-" + std::to_string(i % 100);
    const bool is_folder = i % 50 == 0;
    const std::string name = is_folder ? "sub-" + std::to_string(i) : "file " + std::to_string(i) + " résumé.txt";
    const auto path = out.entries.path_text(folder, name);
    files::listing::Entry entry{path, std::nullopt, is_folder ? 0 : 1000 + i * 37, folder.size() + 1, is_folder};
    if (i % 97 != 0) entry.modified = now - std::chrono::seconds(i * 61);
    out.entries.push_back(entry);
  }
  out.ordered = files::listing::by_path(out.entries);
  return out;
}

json listing_value(const std::vector<const files::listing::Entry*>& entries) {
  json list = json::array();
  std::array<char, 24> time;
  for (const auto* entry : entries) {
    const auto modified = files::rules::iso_text(entry->modified, time);
    list.push_back({{"kind", entry->is_folder ? "folder" : "file"},
                    {"modified", modified.empty() ? json(nullptr) : json(std::string(modified))},
                    {"name", std::string(entry->name())},
                    {"path", std::string(entry->path)},
                    {"size", entry->size}});
  }
  return {{"entries", std::move(list)}};
}

// --- a text chunk

std::string make_chunk() {
  std::string text;
  for (std::size_t line = 0; text.size() < 4'000'000; ++line)
    text += "line " + std::to_string(line) + ": \"quoted\", tab\there, Åsa ☀ — plain words follow\n";
  return text;
}

// --- a chunk read as Base64: a file of `size` bytes of every value in a folder of its own.

struct BinaryFile {
  std::filesystem::path folder;
  std::string name = "picture.bin";
  std::size_t size = 0;
  ~BinaryFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void make_binary(BinaryFile& file, std::size_t size) {
  char folder[] = "/tmp/bench-json-writers-XXXXXX";
  if (!::mkdtemp(folder)) std::exit(1);
  file.folder = folder;
  file.size = size;
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(file.folder / file.name, std::ios::binary) << bytes;
}

json read_args(const BinaryFile& file) {
  return {{"folder", file.folder.string()}, {"path", file.name}, {"as", "base64"}, {"from", std::uint64_t{0}}};
}

// The same read done plainly: the chunk read into a string, encoded, held in a value and dumped.
json base64_value(const BinaryFile& file) {
  std::string chunk(file.size, '\0');
  const int fd = ::open((file.folder / file.name).c_str(), O_RDONLY | O_CLOEXEC);
  const auto got = fd < 0 ? -1 : ::pread(fd, chunk.data(), chunk.size(), 0);
  if (fd >= 0) ::close(fd);
  if (got != static_cast<ssize_t>(chunk.size())) std::exit(1);
  return {{"base64", base64::encode(chunk)}, {"next", nullptr}, {"path", file.name}, {"size", file.size}};
}

// --- the contacts listing

std::vector<contacts::rules::PersonRecord> make_people(std::size_t count) {
  std::vector<contacts::rules::PersonRecord> people;
  for (std::size_t i = 0; i < count; ++i) {
    contacts::rules::PersonRecord p;
    char id[16];
    std::snprintf(id, sizeof id, "p%08zu", i);
    p.id = id;
    p.given_name = "Given" + std::to_string(i);
    p.family_name = i % 3 ? "Family-Åström" : "Smith";
    p.nickname = i % 5 ? "" : "Nick";
    p.organization = i % 4 ? "" : "Quellmark AB";
    p.emails.push_back({p.given_name + "@example.se", i % 2 ? std::optional<std::string>("work") : std::nullopt});
    if (i % 3 == 0) p.emails.push_back({"other" + std::to_string(i) + "@example.com", "home"});
    p.phones.push_back({"+46 70 " + std::to_string(1000000 + i), "cell"});
    if (i % 7 == 0) p.profiles.push_back({"twitter", "@given" + std::to_string(i)});
    if (i % 2 == 0)
      p.birthday = contacts::rules::Birthday{static_cast<std::uint32_t>(1 + i % 12), 14,
                                             i % 4 ? std::optional<std::int32_t>(1980) : std::nullopt};
    if (i % 6 == 0) p.groups = {"Family", "Friends"};
    p.has_photo = i % 9 == 0;
    people.push_back(std::move(p));
  }
  return people;
}

// --- the calendar listing

std::vector<calendar::rules::EventRecord> make_events(std::size_t count) {
  std::vector<calendar::rules::EventRecord> events;
  const double year_start = 1767225600;  // 2026-01-01T00:00:00Z
  for (std::size_t i = 0; i < count; ++i) {
    calendar::rules::EventRecord e;
    e.event_id = "event-" + std::to_string(i / 4) + "@example.com";
    e.calendar_id = "calendar-" + std::to_string(i % 3);
    e.title = i % 2 ? "Stand-up" : "Lunch with Åsa";
    e.start = year_start + static_cast<double>(i) * 1000;
    e.all_day = i % 10 == 0;
    e.end = e.start + (e.all_day ? 86400 : 1800);
    e.start_offset = e.end_offset = 3600;
    e.repeats = i % 4 != 0;
    if (i % 3 == 0) e.location = "Room 4";
    if (i % 5 == 0) e.notes = "Bring the \"notes\".\nSecond line.";
    if (i % 11 == 0) e.url = "https://example.com/meeting";
    if (i % 4 == 1)
      e.attendees = {
          {"Åsa", "mailto:asa@example.se", 2}, {std::nullopt, "mailto:bo@example.se", 1}, {"Room", std::nullopt, 0}};
    e.time_zone = "Europe/Stockholm";
    events.push_back(std::move(e));
  }
  return events;
}

json event_value(const calendar::rules::EventRecord& e) {
  namespace rules = calendar::rules;
  static constexpr std::array<const char*, 5> statuses{"unknown", "pending", "accepted", "declined", "tentative"};
  const auto text = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
  json attendees = json::array();
  for (const auto& a : e.attendees)
    attendees.push_back({{"email", a.url && a.url->size() > 6 && a.url->starts_with("mailto:") ? json(a.url->substr(7))
                                                                                               : json(nullptr)},
                         {"name", text(a.name)},
                         {"status", statuses[a.status >= 1 && a.status <= 4 ? a.status : 0]}});
  return {
      {"all_day", e.all_day},
      {"attendees", std::move(attendees)},
      {"calendar_id", e.calendar_id},
      {"end", e.all_day ? rules::all_day_end(e.end_offset, e.end) : moments::iso_time(e.end_offset, e.end)},
      {"id", rules::event_id(e)},
      {"location", text(e.location)},
      {"notes", text(e.notes)},
      {"repeats", e.repeats},
      {"series_id", e.event_id},
      {"start", e.all_day ? moments::iso_date(e.start_offset, e.start) : moments::iso_time(e.start_offset, e.start)},
      {"time_zone", e.all_day ? json(nullptr) : text(e.time_zone)},
      {"title", e.title},
      {"url", text(e.url)}};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto listing = make_listing(100'000);
  const auto chunk = make_chunk();
  const std::string relative = "notes/a long text.txt";
  BinaryFile binary;
  make_binary(binary, 4 << 20);
  const auto people = make_people(1'000);
  const auto events = make_events(31'386);

  const std::vector<Writer> writers{
      {"files: a listing of 100,000 entries",
       [&] { return std::string(files::tools::list_text(listing.ordered).text()); },
       [&] { return dumped(listing_value(listing.ordered)); }},
      {"files: a 4 MB text chunk",
       [&] { return std::string(files::tools::text_answer(chunk.size(), chunk.size() * 2, relative, chunk).text()); },
       [&] {
         return dumped({{"next", chunk.size()}, {"path", relative}, {"size", chunk.size() * 2}, {"text", chunk}});
       }},
      {"files: a 4 MiB chunk read as Base64",
       [&] {
         auto read = files::tools::call("read", read_args(binary));
         return read && read->written() ? std::string(read->written()->text()) : std::string();
       },
       [&] { return dumped(base64_value(binary)); }},
      {"contacts: a page of 1,000 people",
       [&] {
         return written_list(people, contacts::rules::write_contact,
                             people.size() * contacts::rules::contact_text_size);
       },
       [&] { return dumped_list(people, bench::contact_value); }},
      {"calendar: a year's 31,386 events", [&] { return written_list(events, calendar::rules::write_event); },
       [&] { return dumped_list(events, event_value); }},
  };

  for (const auto& writer : writers)
    if (writer.ours() != writer.values()) {
      std::fprintf(stderr, "%s: the two ways write different bytes\n", writer.name.c_str());

      return 1;
    }

  std::vector<std::vector<double>> ours(writers.size()), values(writers.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t w = 0; w < writers.size(); ++w) {
      // Each round starts with the other way, so neither is always first.
      for (int turn = 0; turn < 2; ++turn) {
        const bool hand = (turn + round) % 2 == 0;
        const auto start = bench::Clock::now();
        const auto text = hand ? writers[w].ours() : writers[w].values();
        (hand ? ours : values)[w].push_back(bench::seconds_since(start));
        if (text.empty()) return 1;
      }
    }

  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int used = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  loadavg >> load;
  std::printf("%d round(s), each pair in turns, on %d of %ld processors; load %s\n", rounds, used,
              ::sysconf(_SC_NPROCESSORS_ONLN), load.c_str());
  double worst = 0;
  for (std::size_t w = 0; w < writers.size(); ++w) {
    const double hand = bench::median(ours[w]), value = bench::median(values[w]);
    std::printf("%s:\n  by hand  %9.2f ms\n  nlohmann %9.2f ms  (ours over nlohmann %.2f)\n", writers[w].name.c_str(),
                hand * 1e3, value * 1e3, hand / value);
    worst = std::max(worst, hand / value);
  }
  std::printf("the hand writers over nlohmann's value and dump, the worst of them:\nratio: %.2f\n", worst);
  return 0;
}
