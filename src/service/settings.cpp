/*
 * Converts the Settings record to and from its settings.json text, and moves that text between
 * disk and memory. settings_text writes every field in a fixed key order through a pretty
 * JsonWriter. parse_settings reads the text back through the read_json overloads, and the defaults
 * stand in when the text cannot be used. Loading and writing locate the profile's folder first.
 * Below the shared temporary folder, that folder is read only if it is private, and it is created
 * as private.
 */
#include "service/settings.h"

#include "platform/folders.h"
#include "service/json_read.h"
#include "service/json_write.h"

#include <system_error>

namespace mv::service {
namespace {

constexpr std::string_view kAppFolder = "MarovaneRadio";
constexpr std::string_view kFileName = "settings.json";
// A real file is well under 2 KiB; anything this large is not ours and is not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Any mode other than Vox is written as "ptt". mode_from_name is its inverse and gives none for
// every other name.
std::string_view mode_name(Mode mode) { return mode == Mode::Vox ? "vox" : "ptt"; }

std::optional<Mode> mode_from_name(std::string_view name) {
  if (name == "ptt") return Mode::Ptt;
  if (name == "vox") return Mode::Vox;
  return std::nullopt;
}

// The value is a uint8_t, which number takes as an unsigned integer, so a tone index is written as
// a number and never as a character.
void write_optional_u8(JsonWriter& out, const std::optional<std::uint8_t>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

void write_optional_text(JsonWriter& out, const std::optional<std::string>& value) {
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

}  // namespace

bool read_json(const JsonValue& value, Memory& memory) {
  RecordReader record(value);
  record.required("hz", memory.hz);
  record.optional("tone", memory.tone);
  return record.finish();
}

// "ptt" or "vox", or the one-member object {"ptt": null} or {"vox": null}.
bool read_json(const JsonValue& value, Mode& mode) {
  // Both forms are accepted. {"vox": null} gives Vox, while "VOX", {"vox": 1} or a two-member
  // object give false and leave mode as it was.
  std::optional<Mode> read;
  if (const auto* name = value.get_if<std::string>()) {
    read = mode_from_name(*name);
  } else if (const auto* members = value.get_if<JsonObject>()) {
    if (members->size() == 1 && members->front().value.is_null()) read = mode_from_name(members->front().key);
  }
  if (!read) return false;
  mode = *read;
  return true;
}

bool read_json(const JsonValue& value, Settings& settings) {
  RecordReader record(value);
  record.optional("hz", settings.hz)
      .optional("step", settings.step)
      .optional("tone", settings.tone)
      .optional("squelch", settings.squelch)
      .optional("volume", settings.volume)
      .optional("sfx_volume", settings.sfx_volume)
      .optional("memories", settings.memories)
      .optional("mode", settings.mode)
      .optional("ptt_key", settings.ptt_key)
      .optional("vox", settings.vox)
      .optional("input", settings.input)
      .optional("output", settings.output)
      .optional("noise_suppression", settings.noise_suppression)
      .optional("echo_cancellation", settings.echo_cancellation)
      .optional("roger", settings.roger)
      .optional("on_top", settings.on_top)
      .optional("position", settings.position);
  return record.finish();
}

std::optional<Settings> parse_settings(std::string_view text) {
  auto settings = read_json_record<Settings>(text);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

std::string settings_text(const Settings& s) {
  JsonWriter out(JsonLayout::Pretty);
  out.begin_object();
  out.key("hz").number(s.hz);
  out.key("step").number(s.step);
  out.key("tone");
  write_optional_u8(out, s.tone);
  out.key("squelch").number(s.squelch);
  out.key("volume").number(s.volume);
  out.key("sfx_volume").number(s.sfx_volume);
  // Every slot is written in order, with an empty one as null, so each slot keeps its place when
  // read back.
  out.key("memories").begin_array();
  for (const auto& memory : s.memories) {
    if (!memory) {
      out.null();
      continue;
    }
    out.begin_object().key("hz").number(memory->hz).key("tone");
    write_optional_u8(out, memory->tone);
    out.end_object();
  }
  out.end_array();
  out.key("mode").string(mode_name(s.mode));
  out.key("ptt_key").string(s.ptt_key);
  out.key("vox").number(s.vox);
  out.key("input");
  write_optional_text(out, s.input);
  out.key("output");
  write_optional_text(out, s.output);
  out.key("noise_suppression").boolean(s.noise_suppression);
  out.key("echo_cancellation").boolean(s.echo_cancellation);
  out.key("roger").boolean(s.roger);
  out.key("on_top").boolean(s.on_top);
  out.key("position");
  if (s.position) {
    // The position is written as the two-element array [x, y], or null when none is kept.
    out.begin_array().number(s.position->first).number(s.position->second).end_array();
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).take();
}

std::filesystem::path settings_dir(std::string_view profile) {
  return platform::profile_folder(kAppFolder, profile);
}

Settings load_settings(std::string_view profile) {
  return load_settings_from(platform::locate_profile_folder(kAppFolder, profile));
}

void write_settings(const Settings& settings, std::string_view profile) {
  write_settings_to(settings, platform::locate_profile_folder(kAppFolder, profile));
}

Settings load_settings_from(const platform::ProfileFolder& folder) {
  // Below the shared temporary folder, a folder or a file that another user could have
  // made or changed is not ours to read.
  if (folder.shared_root && !platform::is_private_folder(folder.root, folder.relative)) return Settings{};
  const std::filesystem::path file = folder.path() / kFileName;
  // In the shared folder only a file owned by this user is read. Both reads are given the 1 MiB
  // limit.
  auto text = folder.shared_root ? platform::read_own_small_file(file, kMaxFileBytes)
                                 : platform::read_small_file(file, kMaxFileBytes);
  if (!text) return Settings{};
  // Text that does not parse gives the whole default record.
  return parse_settings(*text).value_or(Settings{});
}

void write_settings_to(const Settings& settings, const platform::ProfileFolder& folder) {
  // Nothing to report: the previous file stays whole, and the next save tries again.
  if (folder.shared_root) {
    // In the shared folder the whole chain is created as private. Elsewhere plain
    // create_directories is enough, and passing an error code keeps it from throwing.
    if (!platform::create_private_folder(folder.root, folder.relative)) return;
  } else {
    std::error_code error;
    std::filesystem::create_directories(folder.path(), error);
    if (error) return;
  }
  (void)platform::replace_file(folder.path() / kFileName, settings_text(settings));
}

}  // namespace mv::service
