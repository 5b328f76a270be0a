#pragma once

// Job threads: each web request, the browser sign-in and the update download runs on a
// short-lived thread of its own, with copies of what it needs, and posts its result as
// one UiMessage (the sign-out posts nothing). Nobody waits for a job.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "panel/ui_message.h"
#include "service/api_client.h"
#include "service/update_release.h"

namespace mv::panel {

struct RadioState;

// Starts the account check when a session token is known.
void request_me(RadioState& state);

void start_update_check_job(RadioState& state);
void start_sign_in_job(RadioState& state, std::shared_ptr<std::atomic<bool>> cancel);
void start_update_download_job(RadioState& state, service::Release release);
void start_sign_out_job(RadioState& state, std::string session_token);
void start_token_job(RadioState& state, std::string channel);

// The bodies, run on the job's thread.
void update_check_job(UiSender sender, service::ApiClient api);
// `session` is the session serial the job was started for; its answer carries it back.
void sign_in_job(UiSender sender, service::ApiClient api, std::shared_ptr<std::atomic<bool>> cancel,
                 std::uint64_t session);
void update_download_job(UiSender sender, service::ApiClient api, service::Release release);
void me_job(UiSender sender, service::ApiClient api, std::string session_token, std::uint64_t session);
void sign_out_job(service::ApiClient api, std::string session_token);
void token_job(UiSender sender, service::ApiClient api, std::string session_token, std::string channel,
               std::uint64_t session);

}  // namespace mv::panel
