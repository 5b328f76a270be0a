#pragma once
// Opens a web page with the desktop's default handler.

#include <expected>
#include <string>
#include <string_view>

namespace mv::platform {

// A started launcher, followed until it ends. The launcher runs detached from this
// process (nothing here waits for it or has to reap it) and reports how it ended
// through a pipe; a launcher that exits with a status other than 0, or is killed,
// could not open the page.
class UrlLaunch {
 public:
  enum class State {
    Running,  // not ended yet (a browser may stay in front until the user closes it)
    Opened,   // ended with status 0, or its report was lost
    Failed,   // ended with another status, was killed, or could not be started
  };

  explicit UrlLaunch(int status_fd) : status_fd_(status_fd) {}
  UrlLaunch(UrlLaunch&& other) noexcept;
  UrlLaunch& operator=(UrlLaunch&& other) noexcept;
  UrlLaunch(const UrlLaunch&) = delete;
  UrlLaunch& operator=(const UrlLaunch&) = delete;
  ~UrlLaunch();

  // How the launcher stands now; never blocks.
  State state();

 private:
  int status_fd_ = -1;
  State state_ = State::Running;
};

// Starts $BROWSER (its first ':'-separated entry, when set and not empty) or xdg-open
// with the URL as its only argument, without a shell, in a session of its own, with
// only the standard streams open. Fails at once when the text is not an http or https
// URL (or holds control characters) or the program cannot be found.
std::expected<UrlLaunch, std::string> open_url(std::string_view url);

}  // namespace mv::platform
