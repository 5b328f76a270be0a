#pragma once

// Where the program keeps its files, and the two file operations it needs there: reading a
// small file whole and replacing a file so that readers see the old or the new text in full.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mv::platform {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else the
// home folder's ".config" ($HOME, or the account's home when HOME is not an absolute path).
// None when no absolute folder can be found.
std::optional<std::filesystem::path> config_folder();

// The system's folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder();

// The folder of one profile's files: config folder / app / profile, or temp folder / app /
// profile when there is no usable configuration folder.
std::filesystem::path profile_folder(std::string_view app, std::string_view profile);

// The whole content of a regular file of at most `max_bytes` bytes. A missing file, anything
// that is not a regular file (a folder, a pipe, a device), a larger file and read errors fail.
// Never blocks on a pipe.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file, std::size_t max_bytes);

// Writes `bytes` to file + ".tmp" (created or truncated), flushes it to the disk and renames
// it over `file`. The folder must exist. On any failure `file` is left as it was; the
// temporary file may remain.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace mv::platform
