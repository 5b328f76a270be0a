/*
 * Carries commands from any number of sender copies to one receiver through a mutex-guarded deque
 * in shared state. Sender copies share one Token, whose destruction marks the queue closed; the
 * receiver's destruction marks it gone, so later sends fail and drop their command. The receiver
 * sleeps on a timer that never expires, and each send or close cancels it through a post to the
 * executor recorded while it sleeps.
 */
#include "voice/channel_command.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace mv::voice {

namespace detail {
// Moving the executor out and resetting it gives each registered wait at most one wake-up; the
// cancel is posted so it runs on the waiter's executor, and the weak pointer skips a timer already
// destroyed.
void CommandQueueState::wake_locked() {
  if (!waiter_executor) return;
  auto executor = std::move(*waiter_executor);
  waiter_executor.reset();
  runtime.post_to(executor, [timer = waiter] {
    if (auto t = timer.lock()) t->cancel();
  });
}
}  // namespace detail

struct CommandSender::Token {
  explicit Token(std::shared_ptr<detail::CommandQueueState> s) : state(std::move(s)) {}
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  std::shared_ptr<detail::CommandQueueState> state;
  // Runs when the last sender copy is released, since all copies share this token.
  ~Token() {
    MutexLock lock(state->mutex);
    state->closed = true;
    state->wake_locked();
  }
};

bool CommandSender::send(ChannelCommand command) const {
  if (!token_) return false;
  auto& state = *token_->state;
  MutexLock lock(state.mutex);
  if (state.receiver_gone) return false;
  state.commands.push_back(std::move(command));
  state.wake_locked();
  return true;
}

std::pair<CommandSender, CommandReceiver> CommandQueue::create(RuntimeHandle runtime) {
  auto state = std::make_shared<detail::CommandQueueState>();
  state->runtime = std::move(runtime);
  CommandSender sender;
  sender.token_ = std::make_shared<CommandSender::Token>(state);
  CommandReceiver receiver;
  receiver.state_ = std::move(state);
  return {std::move(sender), std::move(receiver)};
}

CommandReceiver::~CommandReceiver() {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  state_->receiver_gone = true;
  state_->commands.clear();
  // With no executor left, later sends and closes post no wake-up.
  state_->waiter_executor.reset();
}

std::optional<ChannelCommand> CommandReceiver::try_receive() {
  MutexLock lock(state_->mutex);
  if (state_->commands.empty()) return std::nullopt;
  ChannelCommand command = std::move(state_->commands.front());
  state_->commands.pop_front();
  return command;
}

bool CommandReceiver::finished() {
  MutexLock lock(state_->mutex);
  return state_->closed && state_->commands.empty();
}

void CommandReceiver::wake() {
  if (timer_) timer_->cancel();
}

asio::awaitable<void> CommandReceiver::wait_ready() {
  auto executor = co_await asio::this_coro::executor;
  if (!timer_) timer_ = std::make_shared<asio::steady_timer>(executor);
  {
    MutexLock lock(state_->mutex);
    // Checked under the same lock that registers the waiter, so a send in between is either seen
    // here or finds the executor set and posts a wake-up.
    if (!state_->commands.empty() || state_->closed) co_return;
    // The wake-up is posted to this executor (the task's strand), so it cannot run
    // before the wait below has started.
    state_->waiter_executor = executor;
    state_->waiter = timer_;
  }
  // With no deadline, the wait ends only through cancel.
  timer_->expires_at(asio::steady_timer::time_point::max());
  std::error_code ignored;
  co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace mv::voice
