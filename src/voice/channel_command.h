#pragma once

// What the hub asks of a channel task, and the unbounded queue that carries it.
// The hub keeps the sending side in the channel's registry entry; releasing the last
// sender closes the queue, which ends the task.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "voice/runtime.h"
#include "voice/thread_annotations.h"

namespace mv::voice {

using AttributeMap = std::map<std::string, std::string>;

namespace command {
// Make the channel ready to transmit: publish the track, the attributes, re-key.
struct Activate {
  bool operator==(const Activate&) const = default;
};
struct SetKeyed {
  bool keyed;
  bool operator==(const SetKeyed&) const = default;
};
struct SetAttributes {
  AttributeMap attributes;
  bool operator==(const SetAttributes&) const = default;
};
// A reliable data message with no topic, to everybody in the room.
struct SendData {
  std::string text;
  bool operator==(const SendData&) const = default;
};
}  // namespace command

using ChannelCommand = std::variant<command::Activate, command::SetKeyed, command::SetAttributes, command::SendData>;

namespace detail {
struct CommandQueueState {
  Mutex mutex;
  std::deque<ChannelCommand> commands MV_GUARDED_BY(mutex);
  bool closed MV_GUARDED_BY(mutex) = false;         // the last sender is gone
  bool receiver_gone MV_GUARDED_BY(mutex) = false;  // the task has ended; further commands are dropped
  // Set while the receiver sleeps: where to post its wake-up.
  std::optional<asio::any_io_executor> waiter_executor MV_GUARDED_BY(mutex);
  std::weak_ptr<asio::steady_timer> waiter MV_GUARDED_BY(mutex);
  RuntimeHandle runtime;

  void wake_locked() MV_REQUIRES(mutex);
};
}  // namespace detail

// The sending side. Copies share the queue; the queue closes when the last copy is
// destroyed or closed.
class CommandSender {
 public:
  CommandSender() = default;

  // Pushes the command; false (and the command dropped) when the task has ended.
  bool send(ChannelCommand command) const;
  bool valid() const { return token_ != nullptr; }

 private:
  friend struct CommandQueue;
  struct Token;
  std::shared_ptr<Token> token_;
};

// The receiving side, owned by one channel task.
class CommandReceiver {
 public:
  CommandReceiver() = default;
  CommandReceiver(CommandReceiver&&) = default;
  CommandReceiver& operator=(CommandReceiver&&) = default;
  ~CommandReceiver();

  // Waits until a command is queued or the queue is closed, on the calling
  // coroutine's executor. Cancelling the wait takes nothing out of the queue, so it
  // can race another wait without losing a command.
  asio::awaitable<void> wait_ready();

  // The next command without waiting; none when the queue is empty.
  std::optional<ChannelCommand> try_receive();

  // True once the queue is closed and empty.
  bool finished();

  // Ends a wait_ready in progress early. Call it on the executor that waits (the
  // task's strand): the task uses it to wake itself for work of its own.
  void wake();

 private:
  friend struct CommandQueue;
  std::shared_ptr<detail::CommandQueueState> state_;
  std::shared_ptr<asio::steady_timer> timer_;
};

struct CommandQueue {
  // A new queue whose wake-ups are posted through the given runtime.
  static std::pair<CommandSender, CommandReceiver> create(RuntimeHandle runtime);
};

}  // namespace mv::voice
