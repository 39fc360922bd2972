#pragma once
// Places for one kind of a page's work (its subscriptions, its engine calls), counted by web view:
// a place is taken before the work opens a connection and given back when the work ends, so a
// runaway page meets its own bound and its own refusal text, not the process's open-file limit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace page {

struct PlaceCounts;

class Places {
 public:
  // How many places one web view may hold, and the text a page hears past that.
  Places(std::size_t per_view, std::string refusal);

  // One place, given back when it is destroyed (from any thread).
  class Place {
   public:
    Place(std::shared_ptr<PlaceCounts> counts, std::string label);
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    std::shared_ptr<PlaceCounts> counts_;
    std::string label_;
  };

  // Refused with the refusal text when the web view `label` holds its bound already, or with
  // `in_all_refusal` when all web views together hold `in_all`.
  std::expected<std::shared_ptr<Place>, std::string> take(const std::string& label, std::size_t in_all = SIZE_MAX,
                                                          std::string_view in_all_refusal = {});
  // Held now, by all web views.
  std::size_t held() const;

 private:
  std::shared_ptr<PlaceCounts> counts_;
};

}  // namespace page
