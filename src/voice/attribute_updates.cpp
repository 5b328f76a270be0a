#include "voice/attribute_updates.h"

#include <algorithm>

namespace mv::voice {

namespace {

// Whether `reported` carries every entry of `sent` (a room may hold keys of its own too).
bool carries(const AttributeMap& reported, const AttributeMap& sent) {
  return std::ranges::all_of(sent, [&](const auto& entry) {
    const auto found = reported.find(entry.first);
    return found != reported.end() && found->second == entry.second;
  });
}

}  // namespace

std::optional<AttributeSend> AttributeUpdates::offer(AttributeMap attributes) {
  waiting_ = std::move(attributes);
  return next();
}

AttributeUpdates::Answer AttributeUpdates::answered(std::uint64_t id, bool applied) {
  if (!in_flight_ || in_flight_->id != id) return {};
  if (applied) {
    held_ = std::move(in_flight_->attributes);
  } else {
    // Not applied, so no report comes for it; what the room holds is no longer sure.
    held_.reset();
    std::erase_if(unreported_, [&](const AttributeSend& sent) { return sent.id == id; });
  }
  in_flight_.reset();
  return {true, next()};
}

std::optional<AttributeSend> AttributeUpdates::reported(const AttributeMap& attributes) {
  if (unreported_.empty()) {
    // None of ours is on its way, so this is what the room holds.
    held_ = attributes;
    return std::nullopt;
  }
  const auto ours = [&](const AttributeSend& sent) { return carries(attributes, sent.attributes); };
  if (std::ranges::none_of(unreported_, ours)) return std::nullopt;
  const AttributeSend landed = std::move(unreported_.front());
  unreported_.pop_front();
  if (!in_flight_ || in_flight_->id != landed.id) return std::nullopt;
  held_ = landed.attributes;
  in_flight_.reset();
  return next();
}

std::optional<AttributeSend> AttributeUpdates::next() {
  if (closed_ || in_flight_ || !waiting_) return std::nullopt;
  AttributeMap attributes = std::move(*waiting_);
  waiting_.reset();
  if (held_ == attributes) return std::nullopt;
  in_flight_ = AttributeSend{next_id_++, std::move(attributes)};
  unreported_.push_back(*in_flight_);
  if (unreported_.size() > kUnreportedUpdatesKept) unreported_.pop_front();
  return in_flight_;
}

}  // namespace mv::voice
