#include "system/stores/containers.hpp"

#include "system/stores/body_fields.hpp"
#include "system/stores/record_store.hpp"

namespace system_requests::stores {

using json = nlohmann::json;

Record container_record(const char* kind, const Container& container, bool is_default, double order) {
  return Record{kind,
                container.id,
                "",
                order,
                std::nullopt,
                json{{"title", container.title},
                     {"source", container.source},
                     {"color", optional_json(container.color)},
                     {"writable", container.writable},
                     {"default", is_default}}};
}

json container_json(const Container& container) {
  return json{{"color", optional_json(container.color)},
              {"id", container.id},
              {"source", container.source},
              {"title", container.title},
              {"writable", container.writable}};
}

std::expected<std::vector<StoredContainer>, std::string> all_containers(RecordStore& store, const char* kind) {
  auto found = store.find({.kind = kind});
  if (!found) return std::unexpected(found.error());
  std::vector<StoredContainer> containers;
  containers.reserve(found->size());
  for (const auto& record : *found) {
    const json& body = record.body.is_object() ? record.body : json::object();
    containers.push_back({{record.id, text_at(body, "title").value_or(""), text_at(body, "source").value_or(""),
                           text_at(body, "color"), flag_at(body, "writable", true)},
                          flag_at(body, "default", false)});
  }
  return containers;
}

std::expected<std::optional<StoredContainer>, std::string> container_named(RecordStore& store, const char* kind,
                                                                           const std::string& id) {
  auto containers = all_containers(store, kind);
  if (!containers) return std::unexpected(containers.error());
  for (auto& container : *containers)
    if (container.record.id == id) return std::optional<StoredContainer>(std::move(container));
  return std::optional<StoredContainer>{};
}

std::expected<void, std::string> make_first_container(RecordStore& store, const char* kind, Container first) {
  auto some = store.ids_after(kind, "", 1);
  if (!some) return std::unexpected(some.error());
  if (!some->empty()) return {};
  return store.apply({container_record(kind, first, true, 0)});
}

}  // namespace system_requests::stores
