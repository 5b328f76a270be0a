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

// Where one profile's files live: config folder / app / profile, or temp folder / app /
// profile when there is no usable configuration folder. Other users can write into the
// temporary folder, so below it only private folders are used (create_private_folder,
// is_private_folder).
struct ProfileFolder {
  std::filesystem::path root;      // the configuration folder or the temporary folder
  std::filesystem::path relative;  // app / profile
  bool shared_root = false;        // root is the temporary folder
  std::filesystem::path path() const { return root / relative; }
};
ProfileFolder locate_profile_folder(std::string_view app, std::string_view profile);

// locate_profile_folder(app, profile).path().
std::filesystem::path profile_folder(std::string_view app, std::string_view profile);

// Creates root / relative one folder at a time below `root` (created as it is when
// missing): each folder below it must be a real folder of this user, not a symbolic
// link, and is left with mode 0700, so that what is saved in it stays as written.
// Failure: an error text (the system's text when a folder cannot be made).
std::expected<void, std::string> create_private_folder(const std::filesystem::path& root,
                                                       const std::filesystem::path& relative);
// The same with the folder's parent as the root.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// True when every folder of root / relative below `root` exists and is a real folder of
// this user (no symbolic link) that no one else may enter, list or write (no group or
// other permission bits, as mode 0700 has none).
bool is_private_folder(const std::filesystem::path& root, const std::filesystem::path& relative);

// The whole content of a regular file of at most `max_bytes` bytes. A missing file, anything
// that is not a regular file (a folder, a pipe, a device), a larger file and read errors fail.
// Never blocks on a pipe.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file, std::size_t max_bytes);
// read_small_file for a file that must belong to this user: another user's file fails
// (permission denied).
std::expected<std::string, std::error_code> read_own_small_file(const std::filesystem::path& file,
                                                                std::size_t max_bytes);

// Writes `bytes` to file + ".tmp" (created or truncated, never through a symbolic link),
// flushes it to the disk and renames it over `file`. The folder must exist. On any failure
// `file` is left as it was; the temporary file may remain.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace mv::platform
