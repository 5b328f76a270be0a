/*
 * Checks the settings file. settings_text writes a Settings record as indented JSON,
 * parse_settings reads it back, and load_settings and write_settings keep one file per profile
 * under XDG_CONFIG_HOME. A file is taken whole or not at all, so any unreadable member, or text
 * that is not one JSON value, gives the default record. A save writes settings.json.tmp and
 * renames it over settings.json, so a failed save leaves the previous file. In a shared temporary
 * folder, only folders and files private to the user are read or written.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using mv::service::load_settings;
using mv::service::load_settings_from;
using mv::service::write_settings_to;
using mv::service::Memory;
using mv::service::Mode;
using mv::service::parse_settings;
using mv::service::Settings;
using mv::service::settings_dir;
using mv::service::settings_text;
using mv::service::write_settings;

// The exact text of a default record. Its members come in declaration order, which is also the
// element order of the positional form.
const std::string kDefaultText = R"({
  "hz": 146520000,
  "step": 1,
  "tone": null,
  "squelch": 2,
  "volume": 0.8,
  "sfx_volume": 0.7,
  "memories": [
    null,
    null,
    null,
    null
  ],
  "mode": "ptt",
  "ptt_key": "CapsLock",
  "vox": 0.35,
  "input": null,
  "output": null,
  "noise_suppression": true,
  "echo_cancellation": true,
  "roger": true,
  "on_top": false,
  "position": null
})";

// Returns a default record with one change applied, so each expected value states only what
// differs from the defaults.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s;
  change(s);
  return s;
}

TEST(SettingsFile, DefaultRecordWritesTheDefaultText) {
  // The byte count pins down the whole text, including indentation and the lack of a trailing
  // newline.
  EXPECT_EQ(kDefaultText.size(), 370u);
  EXPECT_EQ(settings_text(Settings{}), kDefaultText);
  EXPECT_EQ(parse_settings(kDefaultText), Settings{});
}

TEST(SettingsFile, FullRecordLayout) {
  // Sets every kind of value: memories with and without a tone, a non-default mode, text with
  // quotes and non-ASCII bytes, and a position whose whole number is written with .0.
  Settings s;
  s.memories[0] = Memory{146520000, 12};
  s.memories[2] = Memory{433000000, std::nullopt};
  s.mode = Mode::Vox;
  s.tone = 49;
  s.input =
      "Micr\xc3\xb3"
      "fono \"USB\"";
  s.output = "Altavoces";
  s.position = std::pair{412.0f, 96.5f};
  const std::string text = settings_text(s);
  EXPECT_EQ(text, R"({
  "hz": 146520000,
  "step": 1,
  "tone": 49,
  "squelch": 2,
  "volume": 0.8,
  "sfx_volume": 0.7,
  "memories": [
    {
      "hz": 146520000,
      "tone": 12
    },
    null,
    {
      "hz": 433000000,
      "tone": null
    },
    null
  ],
  "mode": "vox",
  "ptt_key": "CapsLock",
  "vox": 0.35,
  "input": "Micrófono \"USB\"",
  "output": "Altavoces",
  "noise_suppression": true,
  "echo_cancellation": true,
  "roger": true,
  "on_top": false,
  "position": [
    412.0,
    96.5
  ]
})");
  // Reading the written text gives back the same record, so the writer and reader agree on every
  // member.
  EXPECT_EQ(parse_settings(text), s);
}

struct ReadCase {
  std::string name;
  std::string text;
  std::optional<Settings> expected;  // none: the whole default record
};

TEST(SettingsFile, ReadsEachFileAsAWholeOrNotAtAll) {
  // A missing member keeps its default, and values are not range-checked beyond their type. mode
  // is text, or an object whose only member is ptt or vox with value null. A memory is null, an
  // object with at least hz, or an array of one or two elements. The whole record may also be an
  // array of up to 17 elements in member order.
  const std::vector<ReadCase> cases = {
      {"volume only", R"({"volume": 1.2})", with([](Settings& s) { s.volume = 1.2f; })},
      {"integer volume", R"({"volume": 1})", with([](Settings& s) { s.volume = 1.0f; })},
      {"empty object", "{}", Settings{}},
      {"members in any order", R"({"roger": false, "hz": 7, "mode": "vox", "step": 5})",
       with([](Settings& s) { s.roger = false, s.hz = 7, s.mode = Mode::Vox, s.step = 5; })},
      {"step beyond the table", R"({"step": 7})", with([](Settings& s) { s.step = 7; })},
      {"ranges are not corrected", R"({"hz": 1, "tone": 200, "squelch": 255, "volume": 9.5})",
       with([](Settings& s) { s.hz = 1, s.tone = 200, s.squelch = 255, s.volume = 9.5f; })},
      {"mode as a one-member object", R"({"mode": {"vox": null}})", with([](Settings& s) { s.mode = Mode::Vox; })},
      {"mode ptt object", R"({"mode": {"ptt": null}, "ptt_key": "Mouse4"})",
       with([](Settings& s) { s.ptt_key = "Mouse4"; })},
      {"unknown nested members skipped",
       R"({"extra": {"a": [1, {"b": [true, null]}]}, "more": [[], {}], "squelch": 4})",
       with([](Settings& s) { s.squelch = 4; })},
      {"memory with hz only", R"({"memories": [{"hz": 145000000}, null, null, null]})", with([](Settings& s) {
         s.memories[0] = Memory{145000000, std::nullopt};
       })},
      {"memory with unknown keys", R"({"memories": [null, {"name": "x", "tone": 3, "hz": 5}, null, null]})",
       with([](Settings& s) {
         s.memories[1] = Memory{5, 3};
       })},
      {"positional memories", R"({"memories": [[145000000], [146000000, 4], null, [1, null]]})", with([](Settings& s) {
         // [1, null] reads as a memory at 1 Hz with no tone, so a null second element means the
         // same as leaving it out.
         s.memories = {Memory{145000000, std::nullopt}, Memory{146000000, 4}, std::nullopt, Memory{1, std::nullopt}};
       })},
      {"position null", R"({"position": null})", Settings{}},
      {"position pair", R"({"position": [-10, 2.5]})", with([](Settings& s) {
         s.position = std::pair{-10.0f, 2.5f};
       })},
      {"optional texts", R"({"input": "Mic", "output": null})", with([](Settings& s) { s.input = "Mic"; })},
      {"white space after", "{\"hz\": 5}\n\r\n\t  ", with([](Settings& s) { s.hz = 5; })},
      {"positional form", "[145500000, 3]", with([](Settings& s) { s.hz = 145500000, s.step = 3; })},
      {"positional form, all 17",
       R"([1, 2, 3, 4, 0.5, 0.25, [null, null, null, [9, 1]], "vox", "KeyA", 1, "in", "out", false, false, false, true, [1, 2]])",
       with([](Settings& s) {
         // The aggregate initialiser follows the declaration order of Settings and matches the 17
         // elements above one for one, the integer vox included as 1.0f.
         s = Settings{1,
                      2,
                      3,
                      4,
                      0.5f,
                      0.25f,
                      {std::nullopt, std::nullopt, std::nullopt, Memory{9, 1}},
                      Mode::Vox,
                      "KeyA",
                      1.0f,
                      "in",
                      "out",
                      false,
                      false,
                      false,
                      true,
                      std::pair{1.0f, 2.0f}};
       })},
      {"empty positional form", "[]", Settings{}},
      // Files that give the whole default record.
      {"ends in the middle", R"({"hz": 146520000, "step": 1, "ton)", std::nullopt},
      {"empty", "", std::nullopt},
      {"spaces only", "     \n ", std::nullopt},
      {"byte-order mark", "\xef\xbb\xbf{\"hz\": 5}", std::nullopt},
      {"hz with a fraction", R"({"hz": 146520000.0})", std::nullopt},
      {"hz with an exponent", R"({"hz": 1e8})", std::nullopt},
      {"hz twice, same value", R"({"hz": 146520000, "hz": 146520000})", std::nullopt},
      {"squelch twice", R"({"squelch": 1, "volume": 1, "squelch": 2})", std::nullopt},
      {"malformed unknown member", R"({"extra": tru, "hz": 5})", std::nullopt},
      {"mode upper case", R"({"mode": "PTT"})", std::nullopt},
      {"mode other text", R"({"mode": "voice"})", std::nullopt},
      {"mode object with a value", R"({"mode": {"vox": 1}})", std::nullopt},
      {"mode object with two members", R"({"mode": {"vox": null, "ptt": null}})", std::nullopt},
      {"mode empty object", R"({"mode": {}})", std::nullopt},
      {"mode null", R"({"mode": null})", std::nullopt},
      {"three memories", R"({"memories": [null, null, null]})", std::nullopt},
      {"five memories", R"({"memories": [null, null, null, null, null]})", std::nullopt},
      {"memories null", R"({"memories": null})", std::nullopt},
      {"memories object", R"({"memories": {"0": null}})", std::nullopt},
      {"memory without hz", R"({"memories": [{"tone": 3}, null, null, null]})", std::nullopt},
      {"memory hz twice", R"({"memories": [{"hz": 1, "hz": 1}, null, null, null]})", std::nullopt},
      {"memory positional too long", R"({"memories": [[1, 2, 3], null, null, null]})", std::nullopt},
      {"memory positional empty", R"({"memories": [[], null, null, null]})", std::nullopt},
      {"memory tone 256", R"({"memories": [{"hz": 1, "tone": 256}, null, null, null]})", std::nullopt},
      {"squelch 256", R"({"squelch": 256})", std::nullopt},
      {"squelch -1", R"({"squelch": -1})", std::nullopt},
      {"hz beyond 64 bits", R"({"hz": 18446744073709551616})", std::nullopt},
      {"hz negative", R"({"hz": -146520000})", std::nullopt},
      {"hz text", R"({"hz": "146520000"})", std::nullopt},
      {"hz null", R"({"hz": null})", std::nullopt},
      {"volume null", R"({"volume": null})", std::nullopt},
      {"volume text", R"({"volume": "0.8"})", std::nullopt},
      {"flag as number", R"({"roger": 1})", std::nullopt},
      {"flag null", R"({"on_top": null})", std::nullopt},
      {"ptt_key null", R"({"ptt_key": null})", std::nullopt},
      {"input number", R"({"input": 3})", std::nullopt},
      {"position of three", R"({"position": [1, 2, 3]})", std::nullopt},
      {"position of one", R"({"position": [1]})", std::nullopt},
      {"position with a text", R"({"position": [1, "2"]})", std::nullopt},
      {"position object", R"({"position": {"x": 1, "y": 2}})", std::nullopt},
      {"second object after", R"({"hz": 5}{"hz": 6})", std::nullopt},
      {"text after", R"({"hz": 5} x)", std::nullopt},
      {"comma after", R"({"hz": 5},)", std::nullopt},
      {"trailing comma", R"({"hz": 5,})", std::nullopt},
      {"comment", "{\"hz\": 5 /* x */}", std::nullopt},
      {"18 positional elements",
       "[1,2,null,4,0.5,0.5,[null,null,null,null],\"ptt\",\"k\",0.5,null,null,true,true,true,false,null,0]",
       std::nullopt},
      {"a number", "146520000", std::nullopt},
      {"a string", "\"hz\"", std::nullopt},
      {"null", "null", std::nullopt},
      {"invalid UTF-8 in a text", "{\"input\": \"\xff\xfe\"}", std::nullopt},
      {"invalid UTF-8 in an unknown key", "{\"\xc3\": 1}", std::nullopt},
      {"binary", std::string("\x00\x01\x02{\x89PNG", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    // parse_settings gives nullopt for an unusable file. load_settings is what turns that into the
    // defaults, as the tests on disk show.
    EXPECT_EQ(parse_settings(c.text), c.expected) << c.name;
  }
}

TEST(SettingsFile, PanelFloatsReadBackUnchanged) {
  std::vector<float> values;
  // Wheel notches on the volume knob, 8 degrees of its 270 each, from the default value
  // up to the end stop and back down, computed as the panel does in f32.
  const float notch = 0.13962634f / 4.712389f * 1.5f;
  for (float start : {0.8f, 0.0f, 1.5f}) {
    float v = start;
    for (int i = 0; i < 40; ++i) values.push_back(v = std::clamp(v + notch, 0.0f, 1.5f));
    for (int i = 0; i < 40; ++i) values.push_back(v = std::clamp(v - notch, 0.0f, 1.5f));
  }
  for (int m = 0; m <= 20; ++m) values.push_back(static_cast<float>(m) / 20.0f);  // VOX twentieths
  for (int r = 0; r <= 10; ++r) values.push_back(static_cast<float>(r) / 10.0f);  // cue volume tenths
  for (float p : {-32000.0f, -1.0f, -0.0f, 0.0f, 0.5f, 96.5f, 100.0f, 412.0f, 1919.25f, 7679.0f, 1e-7f, 3e38f}) {
    values.push_back(p);  // window positions, fractional under display scaling
  }

  for (float v : values) {
    Settings s;
    s.volume = v;
    s.sfx_volume = v;
    s.vox = v;
    s.position = std::pair{v, -v};
    // Each value goes into every float member, and negated into the second coordinate, so both
    // zeros and both signs make the trip through text. Bit patterns are compared so that -0.0 and
    // 0.0 count as different.
    auto back = parse_settings(settings_text(s));
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->volume), std::bit_cast<std::uint32_t>(v)) << v;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->position->second), std::bit_cast<std::uint32_t>(-v)) << v;
    EXPECT_EQ(*back, s);
  }
}

TEST(SettingsFile, NonFiniteFloatIsWrittenAsNullAndThatFileGivesTheDefaults) {
  Settings s;
  s.volume = std::numeric_limits<float>::infinity();
  s.hz = 5;
  // The text is still produced, but the null in place of the volume makes parse_settings refuse
  // the whole file, hz included.
  const std::string text = settings_text(s);
  EXPECT_NE(text.find("\"volume\": null,"), std::string::npos);
  EXPECT_EQ(parse_settings(text), std::nullopt);
}

// A settings folder of our own: XDG_CONFIG_HOME points into a fresh temporary folder.
class SettingsOnDisk : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder. XDG_CONFIG_HOME points at a config folder inside it
  // that does not exist yet.
  void SetUp() override {
    config_ = root_ / "config";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The settings file's path for a profile, computed through settings_dir so it follows
  // XDG_CONFIG_HOME.
  fs::path file(std::string_view profile = "default") const { return settings_dir(profile) / "settings.json"; }

  mv::test::TempFolder folder_{"mv-settings"};
  // Members are initialised in declaration order, so folder_ exists before this reference binds to
  // its path.
  const fs::path& root_ = folder_.path();
  mv::test::ScopedEnv config_home_{"XDG_CONFIG_HOME"};
  fs::path config_;
};

TEST_F(SettingsOnDisk, FolderIsPerProfile) {
  // The folder is the configuration home, then the program's own folder, then the profile name.
  EXPECT_EQ(settings_dir("default"), config_ / "MarovaneRadio" / "default");
  EXPECT_EQ(settings_dir("work"), config_ / "MarovaneRadio" / "work");
}

TEST_F(SettingsOnDisk, LoadWithoutAFileCreatesNothing) {
  EXPECT_EQ(load_settings("default"), Settings{});
  // Loading alone creates nothing on disk, so only a save makes the configuration folder.
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(SettingsOnDisk, FirstSaveWritesTheDefaultFile) {
  write_settings(Settings{}, "default");
  EXPECT_EQ(read(file()), kDefaultText);
  // Once the rename has succeeded no temporary file is left behind.
  EXPECT_FALSE(fs::exists(settings_dir("default") / "settings.json.tmp"));
}

TEST_F(SettingsOnDisk, SavedRecordLoadsBack) {
  Settings s;
  s.hz = 433000000;
  s.memories[3] = Memory{145500000, 7};
  s.position = std::pair{12.5f, 700.0f};
  // A sum computed in f32 tests the shortest-text round trip through a real file.
  s.volume = 0.8f + 0.05f;
  write_settings(s, "work");
  EXPECT_EQ(load_settings("work"), s);
  // Profiles are separate: saving work leaves default without a file.
  EXPECT_EQ(load_settings("default"), Settings{});
}

TEST_F(SettingsOnDisk, DeviceNameThatIsNotUtf8StillSavesAReadableFile) {
  Settings s;
  s.hz = 433000000;
  s.input = "Mic \xe9";  // a Latin-1 byte from a device driver
  s.output = "Out\xc3";
  write_settings(s, "default");
  Settings expected = s;
  // Each invalid byte is saved as U+FFFD, so the file is valid UTF-8 and loads with the
  // replacement character in place of the bad byte.
  expected.input = "Mic \xef\xbf\xbd";
  expected.output = "Out\xef\xbf\xbd";
  EXPECT_EQ(load_settings("default"), expected);
}

TEST_F(SettingsOnDisk, UnusableFilesGiveTheDefaults) {
  // An empty file, a byte-order mark, binary data, nesting 200000 deep, a string over 2 MiB, and a
  // complete default text followed by a stray brace each make the file unusable.
  const std::vector<std::string> contents = {
      "",
      "\xef\xbb\xbf" + kDefaultText,
      std::string("\x7f"
                  "ELF\x02\x01\x01\x00\x00\x00",
                  10),
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"input\": \"" + std::string(2 << 20, 'a') + "\"}",  // larger than any settings file
      kDefaultText + "\n}",
  };
  for (const auto& content : contents) {
    write(file(), content);
    EXPECT_EQ(load_settings("default"), Settings{}) << content.substr(0, 40);
    EXPECT_EQ(read(file()), content) << "the unusable file stays until the next save";
  }
  fs::remove(file());
  // A folder in place of the file also gives the defaults rather than an error.
  fs::create_directory(file());
  EXPECT_EQ(load_settings("default"), Settings{});
}

// Takes a save through three states: a temporary path that cannot be written, a target that cannot
// be renamed over, and both obstacles cleared.
TEST_F(SettingsOnDisk, FailedRenameKeepsThePreviousFile) {
  Settings first;
  first.hz = 145000000;
  write_settings(first, "default");
  const std::string before = read(file());

  // settings.json.tmp made a folder: the temporary file cannot be written.
  const fs::path temporary = settings_dir("default") / "settings.json.tmp";
  fs::create_directories(temporary / "x");
  Settings second;
  second.hz = 146000000;
  write_settings(second, "default");
  EXPECT_EQ(read(file()), before);
  fs::remove_all(temporary);

  // settings.json itself a folder: the rename fails and the temporary file stays beside it.
  const fs::path held = root_ / "held";
  // The good file is moved aside so it can be put back for the last step.
  fs::rename(file(), held);
  fs::create_directories(file() / "x");
  write_settings(second, "default");
  EXPECT_TRUE(fs::is_directory(file() / "x"));
  EXPECT_EQ(read(temporary), settings_text(second));

  // Once the obstacle is gone the next save writes the temporary file anew and renames it.
  fs::remove_all(file());
  fs::rename(held, file());
  Settings third;
  third.hz = 147000000;
  write_settings(third, "default");
  EXPECT_EQ(load_settings("default"), third);
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(SettingsOnDisk, FolderThatCannotBeMadeWritesNothing) {
  // A regular file where the program's folder should be.
  write(config_ / "MarovaneRadio", "not a folder");
  // The profile folder cannot be created, so the save gives up without touching the file in its
  // way, and loading still gives the defaults.
  write_settings(Settings{}, "default");
  EXPECT_EQ(read(config_ / "MarovaneRadio"), "not a folder");
  EXPECT_EQ(load_settings("default"), Settings{});
}

TEST_F(SettingsOnDisk, SharedTempFolderIsUsedOnlyWhenPrivate) {
  // No usable configuration folder: the profile's folder lies in the shared temporary folder.
  const fs::path shared = root_ / "tmp";
  fs::create_directories(shared);
  // Built directly with the shared folder as its base, so the shared-folder rules are tested
  // without changing the environment.
  const mv::platform::ProfileFolder folder{shared, fs::path("MarovaneRadio") / "default", true};
  Settings changed;
  changed.squelch = 7;
  write_settings_to(changed, folder);
  EXPECT_EQ(load_settings_from(folder), changed);
  struct stat info {};
  ASSERT_EQ(::lstat((shared / "MarovaneRadio").c_str(), &info), 0);
  // The program's folder is created with mode 0700, so only its owner can use it. lstat checks the
  // folder itself and not what a link might point to.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Another user's folder (or a link) in the place of MarovaneRadio: neither read nor written.
  const fs::path planted = root_ / "planted";
  write(planted / "default" / "settings.json", R"({"squelch": 9})");
  fs::remove_all(shared / "MarovaneRadio");
  // The planted file sets squelch to 9. Loading gives the defaults, and after the save the file
  // still says 9.
  fs::create_directory_symlink(planted, shared / "MarovaneRadio");
  EXPECT_EQ(load_settings_from(folder), Settings{});
  write_settings_to(changed, folder);
  EXPECT_EQ(read(planted / "default" / "settings.json"), R"({"squelch": 9})");
  // Only root can hand a folder to another user, so this case runs only then.
  if (::geteuid() == 0) {
    fs::remove(shared / "MarovaneRadio");
    write(shared / "MarovaneRadio" / "default" / "settings.json", R"({"squelch": 9})");
    ASSERT_EQ(::chown((shared / "MarovaneRadio").c_str(), 65534, 65534), 0);
    EXPECT_EQ(load_settings_from(folder), Settings{});
    write_settings_to(changed, folder);
    EXPECT_EQ(read(shared / "MarovaneRadio" / "default" / "settings.json"), R"({"squelch": 9})");
  }
}

TEST_F(SettingsOnDisk, ASharedTempFolderThatOthersCanReachIsNotRead) {
  const fs::path shared = root_ / "tmp";
  const mv::platform::ProfileFolder folder{shared, fs::path("MarovaneRadio") / "default", true};
  Settings changed;
  changed.squelch = 7;
  struct Case {
    fs::path folder;
    mode_t mode;
  };
  // Our own folders, but open to others: they could have put the file there.
  const Case cases[] = {{"MarovaneRadio", 0777}, {"MarovaneRadio", 0755}, {"MarovaneRadio/default", 0777},
                        {"MarovaneRadio/default", 0770}, {"MarovaneRadio/default", 0701}};
  // Each round saves (which makes the folders private again) and checks the load, then opens one
  // folder to others and expects the defaults. Any permission bit for group or others is enough,
  // as 0701 shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.folder.string() << " " << std::oct << c.mode);
    write_settings_to(changed, folder);
    ASSERT_EQ(load_settings_from(folder), changed);
    ASSERT_EQ(::chmod((shared / c.folder).c_str(), c.mode), 0);
    EXPECT_EQ(load_settings_from(folder), Settings{});
  }
  // The next save makes the folders private again, and its file counts.
  write_settings_to(changed, folder);
  EXPECT_EQ(load_settings_from(folder), changed);

  // A file of another user in our private folder is not read; the next save replaces it.
  if (::geteuid() == 0) {
    // After the save the file is handed to another user, the load refuses it, and the following
    // save puts a file of the user's own in its place.
    const fs::path file = folder.path() / "settings.json";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(load_settings_from(folder), Settings{});
    write_settings_to(changed, folder);
    EXPECT_EQ(load_settings_from(folder), changed);
  }
}

}  // namespace
