/*
 * Counts places by label and in all, with one mutex over both counts. A successful `take` raises
 * both and returns a Place, whose destructor lowers them again. Each Place shares ownership of the
 * counts, so it may outlive the Places object it came from.
 */
#include "page/places.hpp"

#include <map>
#include <mutex>

namespace page {

struct PlaceCounts {
  std::size_t per_view;
  std::string refusal;
  std::mutex mutex;
  std::map<std::string, std::size_t, std::less<>> by_view;
  std::size_t total = 0;
};

Places::Places(std::size_t per_view, std::string refusal)
    : counts_(std::make_shared<PlaceCounts>(per_view, std::move(refusal))) {}

std::expected<std::shared_ptr<Places::Place>, std::string> Places::take(const std::string& label, std::size_t in_all,
                                                                        std::string_view in_all_refusal) {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->by_view.find(label);
  if (it != counts_->by_view.end() && it->second >= counts_->per_view) return std::unexpected(counts_->refusal);
  // Both bounds are tested before either count changes, so a refusal leaves nothing to undo. With
  // `in_all` at 0 even the first place is refused.
  if (counts_->total >= in_all) return std::unexpected(std::string(in_all_refusal));
  ++counts_->by_view[label];
  ++counts_->total;
  return std::make_shared<Place>(counts_, label);
}

std::size_t Places::held() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->total;
}

Places::Place::Place(std::shared_ptr<PlaceCounts> counts, std::string label)
    : counts_(std::move(counts)), label_(std::move(label)) {}

Places::Place::~Place() {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->by_view.find(label_);
  // An entry goes when its count reaches zero, so the map does not grow with labels that hold
  // nothing.
  if (it != counts_->by_view.end() && --it->second == 0) counts_->by_view.erase(it);
  --counts_->total;
}

}  // namespace page
