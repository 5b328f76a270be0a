/*
 * Starts each background job on a thread of its own and carries its answer back to the panel as
 * one message. Each start_* function copies what its job needs (the UI sender, the API client, the
 * session token, the session serial) into a lambda and hands it to RadioState::start_job under a
 * thread name, with a fallback message that looks like an unreachable service. The *_job bodies
 * then run on that thread: each calls one service function and posts what it returns through its
 * copied sender. The session serial goes out with the request and comes back with the answer, so
 * an answer for a session that has since ended can be told apart. The sign-out has neither a
 * message nor a fallback, and the download posts progress messages before its result.
 */
#include "panel/jobs.h"

#include <optional>
#include <utility>

#include "panel/radio_state.h"
#include "service/sign_in.h"
#include "service/update_check.h"
#include "service/update_download.h"

namespace mv::panel {

namespace {

// Starts a job. When its thread cannot start, posts what the job posts when the service
// cannot be reached, so that the panel's usual retry takes over and no request is left
// pending for good.
void start(RadioState& state, const char* name, std::function<void()> body, std::optional<UiMessage> unreachable) {
  // Returns when the thread started, or when the job has no fallback to post (the sign-out).
  if (state.start_job(name, std::move(body)) || !unreachable) return;
  // The fallback is posted at once, so its handler runs just as if the request had failed on the
  // network.
  state.ui_sender.send(std::move(*unreachable));
}

}  // namespace

void request_me(RadioState& state) {
  // Without a session token there is nothing to check: no job starts and nothing is posted.
  if (!state.session_token) return;
  start(
      state, "mv-job-me",
      [sender = state.ui_sender, api = state.api, token = *state.session_token,
       session = state.session_serial]() mutable { me_job(std::move(sender), std::move(api), std::move(token), session); },
      MeResult{std::unexpected(service::ApiError::network()), state.session_serial});
}

void start_update_check_job(RadioState& state) {
  start(
      state, "mv-job-update",
      [sender = state.ui_sender, api = state.api]() mutable { update_check_job(std::move(sender), std::move(api)); },
      UpdateCheck{std::nullopt});
}

void start_sign_in_job(RadioState& state, std::shared_ptr<std::atomic<bool>> cancel) {
  start(
      state, "mv-job-sign-in",
      [sender = state.ui_sender, api = state.api, cancel = std::move(cancel), session = state.session_serial]() mutable {
        sign_in_job(std::move(sender), std::move(api), std::move(cancel), session);
      },
      SignInResult{std::unexpected(service::SignInError::failed()), state.session_serial});
}

void start_update_download_job(RadioState& state, service::Release release) {
  start(
      state, "mv-job-download",
      [sender = state.ui_sender, api = state.api, release = std::move(release)]() mutable {
        update_download_job(std::move(sender), std::move(api), std::move(release));
      },
      UpdateResult{std::unexpected(service::UpdateError::network())});
}

void start_sign_out_job(RadioState& state, std::string session_token) {
  // Nothing waits for the sign-out: the panel has already signed out on its own.
  start(
      state, "mv-job-sign-out",
      [api = state.api, token = std::move(session_token)]() mutable { sign_out_job(std::move(api), std::move(token)); },
      std::nullopt);
}

void start_token_job(RadioState& state, std::string channel) {
  // Built before the call because `channel` is moved into the lambda capture, and the order in
  // which call arguments are evaluated is unspecified. Building it inside the call could copy a
  // channel name that has already been moved from.
  TokenResult unreachable{channel, std::unexpected(service::ApiError::network()), state.session_serial};
  start(
      state, "mv-job-token",
      [sender = state.ui_sender, api = state.api, token = state.session_token.value_or(""), channel = std::move(channel),
       session = state.session_serial]() mutable {
        token_job(std::move(sender), std::move(api), std::move(token), std::move(channel), session);
      },
      std::move(unreachable));
}

void update_check_job(UiSender sender, service::ApiClient api) {
  auto checked = service::check_update(api);
  // A failed check tells the panel nothing: it simply asks again at the next check.
  sender.send(UpdateCheck{checked ? std::move(*checked) : std::nullopt});
}

void sign_in_job(UiSender sender, service::ApiClient api, std::shared_ptr<std::atomic<bool>> cancel,
                 std::uint64_t session) {
  // The atomic flag is shared through the pointer with whoever else holds it, and sign_in reads it
  // through the reference passed here. The result goes back with the session serial it was started
  // for.
  sender.send(SignInResult{service::sign_in(api, *cancel), session});
}

void update_download_job(UiSender sender, service::ApiClient api, service::Release release) {
  // Both callbacks hold the sender by reference, so they may only be called while download_update
  // runs in this frame. The result callback posts the finished download or its error.
  service::UpdateReports reports{
      .progress = [&sender](float fraction) { sender.send(UpdateProgress{fraction}); },
      .result = [&sender](service::UpdateResult result) { sender.send(UpdateResult{std::move(result)}); },
  };
  service::download_update(api, release, reports);
}

void me_job(UiSender sender, service::ApiClient api, std::string session_token, std::uint64_t session) {
  // The serial lets on_me ignore this answer if the session was replaced while the request was
  // out.
  sender.send(MeResult{service::fetch_me(api, session_token), session});
}

void sign_out_job(service::ApiClient api, std::string session_token) { service::sign_out(api, session_token); }

void token_job(UiSender sender, service::ApiClient api, std::string session_token, std::string channel,
               std::uint64_t session) {
  // The channel name is kept so the answer can be matched to its entry in the panel's channel map.
  auto answer = service::fetch_room_token(api, session_token, channel, false);
  sender.send(TokenResult{std::move(channel), std::move(answer), session});
}

}  // namespace mv::panel
