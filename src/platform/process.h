#pragma once

// Starting other programs: the running executable's path, a detached start of a
// program with an argument list (never through a shell), and saving a file that
// may then be started.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace mv::platform {

// The absolute path of the running executable, or the system's error text.
std::expected<std::filesystem::path, std::string> current_executable();

// Starts `program` with exactly these arguments (argv[0] is the program path), in
// a session of its own with the standard streams inherited and no other descriptor,
// and does not wait for it. Failure: the system's error text.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                std::span<const std::string> args);

// Creates (or truncates) `path` as a file only its owner can read, write and start,
// and writes `bytes` into it. A symbolic link in the last place, or a file of
// another user, is refused.
// Failure: the system's error text (a partly written file stays).
std::expected<void, std::string> save_program_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes);

// The same for bytes held in several pieces, written in order.
std::expected<void, std::string> save_program_file(const std::filesystem::path& path,
                                                   std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace mv::platform
