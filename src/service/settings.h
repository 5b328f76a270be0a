#pragma once

// Everything the radio remembers between runs: one record per profile, kept as the
// pretty-printed JSON file settings.json in the profile's settings folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folders.h"

namespace mv::service {

struct JsonValue;

enum class Mode {
  Ptt,  // push-to-talk, stored as "ptt"
  Vox,  // voice-operated, stored as "vox"
};

// One stored channel.
struct Memory {
  std::uint64_t hz = 0;
  std::optional<std::uint8_t> tone;  // index into CTCSS_TONES; none: no tone

  bool operator==(const Memory&) const = default;
};

// The fields in the order of the file's keys. Values load unchanged within their JSON type
// and width; the panel keeps them in its own ranges.
struct Settings {
  std::uint64_t hz = 146'520'000;
  std::uint64_t step = 1;            // index into STEP_SIZES
  std::optional<std::uint8_t> tone;  // index into CTCSS_TONES; none: no tone
  std::uint8_t squelch = 2;
  float volume = 0.8f;
  float sfx_volume = 0.7f;
  std::array<std::optional<Memory>, 4> memories;  // none: an empty slot
  Mode mode = Mode::Ptt;
  std::string ptt_key = "CapsLock";
  float vox = 0.35f;
  std::optional<std::string> input;   // capture device name; none: the default device
  std::optional<std::string> output;  // playback device name; none: the default device
  bool noise_suppression = true;
  bool echo_cancellation = true;
  bool roger = true;
  bool on_top = false;
  std::optional<std::pair<float, float>> position;  // window position, x then y

  bool operator==(const Settings&) const = default;
};

// The profile's folder: the configuration folder / "MarovaneRadio" / profile (the temporary
// folder in its place when there is no usable configuration folder).
std::filesystem::path settings_dir(std::string_view profile);

// The profile's saved record, or the default record when the file is missing or cannot be
// used as a whole. Never fails and never creates anything on disk.
Settings load_settings(std::string_view profile);

// Saves the record: creates the folder, writes settings.json.tmp and renames it over
// settings.json. A failure leaves the previous settings.json whole and is not reported.
void write_settings(const Settings& settings, std::string_view profile);

// The same two for a folder given as it lies: below the shared temporary folder only a
// private chain of folders is read or written (this user's, mode 0700, no symbolic link),
// and only a settings.json of this user is read.
Settings load_settings_from(const platform::ProfileFolder& folder);
void write_settings_to(const Settings& settings, const platform::ProfileFolder& folder);

// The file's exact text, and its strict reading (none when the text cannot be used whole).
std::string settings_text(const Settings& settings);
std::optional<Settings> parse_settings(std::string_view text);

bool read_json(const JsonValue& value, Memory& memory);
bool read_json(const JsonValue& value, Mode& mode);
bool read_json(const JsonValue& value, Settings& settings);

}  // namespace mv::service
