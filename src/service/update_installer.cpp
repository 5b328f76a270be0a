/*
 * Starts a downloaded installer detached and points it at the running program's folder; the
 * one-argument form looks up the executable, then delegates to the two-argument form.
 */
#include "service/update_installer.h"

#include <array>

#include "platform/process.h"

namespace mv::service {

std::expected<void, std::string> run_installer(const std::filesystem::path& installer) {
  const auto executable = platform::current_executable();
  if (!executable) return std::unexpected(executable.error());
  return run_installer(installer, *executable);
}

std::expected<void, std::string> run_installer(const std::filesystem::path& installer,
                                               const std::filesystem::path& executable) {
  // A bare file name gives no folder to install into, so the installer is not started.
  if (!executable.has_parent_path()) return std::unexpected("no folder");
  // The folder travels inside one argument as it stands, spaces included.
  const std::array<std::string, 3> args = {"/S", "/R", "/D=" + executable.parent_path().string()};
  return platform::start_detached(installer, args);
}

}  // namespace mv::service
