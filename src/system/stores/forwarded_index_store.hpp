#pragma once
// A store whose ids, name search, words and pictures are another record store's: the store it
// opened once it could, or the copy it answers from. Those calls go to that store, or answer why
// there is none now.

#include "system/stores/record_store.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace system_requests::stores {

class ForwardedIndexStore : public RecordStore {
 public:
  std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind, const std::string& after,
                                                                 std::size_t limit) override {
    return forward(true, [&](RecordStore& store) { return store.ids_after(kind, after, limit); });
  }
  std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                              std::size_t limit) override {
    return forward(true, [&](RecordStore& store) { return store.search(kind, match, limit); });
  }
  std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                 const std::string& id) override {
    return forward(false, [&](RecordStore& store) { return store.picture(kind, id); });
  }
  std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) override {
    return forward(true, [&](RecordStore& store) { return store.unworded(kind); });
  }
  std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                             const std::string& words) override {
    return forward(false, [&](RecordStore& store) { return store.set_words(kind, id, words); });
  }

 protected:
  // The store those calls go to, or why there is none now. `listing`: the call lists records of a
  // kind, which a store that cannot read all of them answers with why (a picture or words are one
  // record's).
  virtual std::expected<RecordStore*, std::string> index_store(bool listing) = 0;

 private:
  template <class Call>
  auto forward(bool listing, Call call) -> decltype(call(std::declval<RecordStore&>())) {
    auto store = index_store(listing);
    if (!store) return std::unexpected(std::move(store.error()));
    return call(**store);
  }
};

}  // namespace system_requests::stores
