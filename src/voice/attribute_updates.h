#pragma once

// The station's attributes on their way to one room: which map goes out next, and when
// the one sent before it has landed so that the next may follow.
//
// Updates go out one at a time, so that a later map can never overtake an earlier one
// on its way to the server: a map that comes while one is in flight waits, and a later
// one replaces it. An update has landed when the room client answers it, or as soon as
// the room reports the station's own attributes changed by it. The server applies an
// update and sends the station its new map before its answer, and the client library
// drops an answer that comes before it has begun to wait for one, then waits out its
// whole request time-out (5 s): the report is what lets the next map go out at once then.
//
// Plain state without locks: the channel task keeps it on its strand.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "voice/channel_command.h"

namespace mv::voice {

// One update to hand to the room client, and the number that names it.
struct AttributeSend {
  std::uint64_t id = 0;
  AttributeMap attributes;
  bool operator==(const AttributeSend&) const = default;
};

class AttributeUpdates {
 public:
  // The station wants `attributes` in the room; they replace a map that waits. Gives the
  // update to send now, if nothing is in flight and the room does not hold them already.
  [[nodiscard]] std::optional<AttributeSend> offer(AttributeMap attributes);

  struct Answer {
    // Whether the answer tells the update's fate: not for an update that had already
    // landed by the room's report (its answer is then mostly the client's time-out).
    bool decides = false;
    std::optional<AttributeSend> next;
  };
  // The room client has answered update `id`, applied or not.
  [[nodiscard]] Answer answered(std::uint64_t id, bool applied);

  // The room reports that the station's own attributes changed, and what they now are.
  // Gives the next update to send when this shows the one in flight has landed.
  [[nodiscard]] std::optional<AttributeSend> reported(const AttributeMap& attributes);

  // After a reconnection the room may hold other attributes than the ones known.
  void forget_held() { held_.reset(); }

  // Nothing more goes out (the task has ended).
  void close() { closed_ = true; }

 private:
  std::optional<AttributeSend> next();

  std::optional<AttributeMap> waiting_;
  // Sent, and neither answered nor reported yet.
  std::optional<AttributeSend> in_flight_;
  // The map the room holds, as far as is known.
  std::optional<AttributeMap> held_;
  // The updates sent whose report has not come yet, oldest first. The server reports the
  // changes in the order it applied them, one report each, so each report belongs to the
  // oldest of these. The map a report carries is read when the report is passed on, so it
  // may already be that of a later update; a report that matches none of these is not
  // one of ours.
  std::deque<AttributeSend> unreported_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

// At most this many updates wait for their reports; should the room stop reporting updates
// it has applied, the oldest are forgotten. (An update the room refuses leaves at its answer.)
inline constexpr std::size_t kUnreportedUpdatesKept = 16;

}  // namespace mv::voice
