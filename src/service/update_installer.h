#pragma once

// Starting a verified update installer so that it can replace the running program.

#include <expected>
#include <filesystem>
#include <string>

namespace mv::service {

// Starts `installer` detached with the arguments "/S", "/R" and "/D={folder}", the
// folder being the one that holds the running executable; does not wait for it.
// Failure: the system's error text, or "no folder".
std::expected<void, std::string> run_installer(const std::filesystem::path& installer);

// The same, with the executable path given instead of looked up.
std::expected<void, std::string> run_installer(const std::filesystem::path& installer,
                                               const std::filesystem::path& executable);

}  // namespace mv::service
