/*
 * Turns panel state into the display's Spanish texts: session screen lines per session kind, menu
 * labels and values, the update banner, scope markers and the tone tag. The menu helpers work as a
 * chain. menu_count picks the list length from the update state, and menu_item_at maps a list
 * position to an item index, putting item 11 first when the list has the update length.
 * menu_scroll_first chooses the top visible row, and menu_label and menu_value give that item's
 * two columns. Values pass through cut_menu_value, which counts UTF-8 code points rather than
 * bytes, so accented letters are never split.
 */
#include "panel/display_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "panel/key_label.h"
#include "panel/render_radio.h"
#include "panel/tuning.h"

namespace mv::panel {
namespace {

// The update row's index; its label is last in kLabels although it is listed first.
constexpr std::size_t kUpdateItem = 11;

std::string_view yes_no(bool on) { return on ? "S\u00CD" : "NO"; }

std::string device_text(const std::optional<std::string>& name) { return name ? *name : "PREDETERMINADO"; }

// Bytes of the first n code points (or the whole text when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  // Each step takes one lead byte and then skips the continuation bytes (10xxxxxx) after it.
  // Example: prefix_bytes("SÍ", 2) is 3, because Í takes two bytes.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::size_t code_points(std::string_view text) {
  // Counts bytes that are not continuation bytes, which is the code point count of UTF-8 text.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string_view denial_text(std::string_view reason) {
  if (reason == "banned") return "ACCESO VETADO";
  if (reason == "not_member") return "NO EST\u00C1S EN EL SERVIDOR DE DISCORD";
  if (reason == "no_discord") return "CUENTA SIN DISCORD";
  if (reason == "unavailable") return "SERVIDOR NO DISPONIBLE";
  if (reason == "missing_role") return "TE FALTA EL ROL NECESARIO";
  if (reason == "login_failed") return "NO SE PUDO INICIAR SESI\u00D3N";
  return "ACCESO DENEGADO";
}

std::optional<SessionTexts> session_texts(const SessionStatus& status, bool no_network) {
  using K = SessionStatus::Kind;
  switch (status.kind) {
    case K::Checking:
      // Checking with no network shows the offline pair instead of the search pair.
      if (no_network) return SessionTexts{"SIN RED", "REINTENTANDO\u2026", std::nullopt};
      return SessionTexts{"BUSCANDO RED", "COMPROBANDO ACCESO\u2026", std::nullopt};
    case K::SignedOut:
      return SessionTexts{"IDENTIF\u00CDCATE", "SOLO MIEMBROS AUTORIZADOS", "ENTRAR CON DISCORD"};
    case K::SigningIn:
      return SessionTexts{"ESPERANDO AL NAVEGADOR", "COMPLETA EL ACCESO EN DISCORD", "CANCELAR"};
    case K::Denied:
      return SessionTexts{"SIN ACCESO", denial_text(status.text), "PROBAR OTRA CUENTA"};
    case K::Online:
      return std::nullopt;
  }
  // Reached only for a kind value outside the enum.
  return std::nullopt;
}

std::size_t menu_count(const UpdateState& update) {
  return update.is(UpdateState::Kind::Idle) ? kMenuItems : kMenuItemsWithUpdate;
}

std::size_t menu_item_at(std::size_t position, std::size_t count) {
  // With the update item: position 0 shows item 11, position 1 shows item 0, and so on.
  if (count == kMenuItemsWithUpdate) return position == 0 ? kUpdateItem : position - 1;
  return position;
}

std::size_t menu_scroll_first(std::size_t cursor, std::size_t count) {
  // The cursor stays on the sixth row at most (cursor 8 gives first 3). The top row is then capped
  // at count − 6, so the last page stays full: with count 11 and cursor 10, first is min(5, 5) =
  // 5.
  const std::size_t from_cursor = cursor > 5 ? cursor - 5 : 0;
  return std::min(from_cursor, count - 6);
}

std::string_view menu_label(std::size_t item) {
  static constexpr std::array<std::string_view, 12> kLabels = {
      "MODO",           "TECLA PTT",    "SENSIB. VOX",  "MICR\u00D3FONO",        "ALTAVOZ", "SUPRESI\u00D3N RUIDO",
      "PITIDO FINAL",   "VOL. EFECTOS", "SIEMPRE ENCIMA", "CERRAR SESI\u00D3N", "VOLVER",  "ACTUALIZAR RADIO"};
  // Out-of-range items get an empty label.
  return item < kLabels.size() ? kLabels[item] : std::string_view{};
}

std::string percent_text(float fraction) {
  const float v = fraction * 100;
  // A non-finite fraction reads "0%". Example: 0.456 becomes 45.6, which rounds to 46 and reads
  // "46%".
  return std::to_string(std::isfinite(v) ? std::llround(v) : 0) + "%";
}

std::string cut_menu_value(std::string_view value) {
  // Values of 27 or more code points are cut to 25 plus "…", 26 in all.
  if (code_points(value) < 27) return std::string(value);
  return std::string(value.substr(0, prefix_bytes(value, 25))) + "\u2026";
}

std::string menu_value(std::size_t item, const PanelSnapshot& s) {
  const service::Settings& st = s.settings;
  std::string value;
  switch (item) {
    case 0: value = st.mode == service::Mode::Vox ? "VOX" : "PTT"; break;
    case 1: value = s.key_capture ? "PULSA UNA TECLA\u2026" : key_label(st.ptt_key); break;
    // A VOX threshold at or below 0.001 reads as open.
    case 2: value = st.vox <= 0.001f ? "ABIERTO" : percent_text(st.vox); break;
    case 3: value = device_text(st.input); break;
    case 4: value = device_text(st.output); break;
    case 5: value = yes_no(st.noise_suppression); break;
    case 6: value = yes_no(st.roger); break;
    case 7: value = percent_text(st.sfx_volume); break;
    case 8: value = yes_no(st.on_top); break;
    case kUpdateItem:
      switch (s.update_state.kind) {
        case UpdateState::Kind::Idle: break;
        case UpdateState::Kind::Downloading: value = percent_text(s.update_state.fraction); break;
        case UpdateState::Kind::Installing: value = "INSTALANDO\u2026"; break;
        case UpdateState::Kind::Available:
        case UpdateState::Kind::Failed: value = "v" + s.update_state.version; break;
      }
      break;
    // Items 9 and 10, and any unknown item, have no value and stay empty.
    default: break;
  }
  return cut_menu_value(value);
}

std::string banner_text(const UpdateState& update) {
  switch (update.kind) {
    case UpdateState::Kind::Idle: return {};
    case UpdateState::Kind::Available: return "ACTUALIZAR A v" + update.version;
    case UpdateState::Kind::Downloading: return "DESCARGANDO " + percent_text(update.fraction);
    case UpdateState::Kind::Installing: return "INSTALANDO \u00B7 SE REINICIAR\u00C1";
    case UpdateState::Kind::Failed: return "ERROR AL ACTUALIZAR \u00B7 REINTENTAR";
  }
  return {};
}

std::string marker_text(std::int64_t offset_hz) {
  // Example: −12,345 Hz reads "-12.3k" and +1,500 Hz reads "+1.5k".
  if (offset_hz >= -500 && offset_hz <= 500) return "\u25C6";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1fk", static_cast<double>(offset_hz) / 1000.0);
  return text;
}

std::string tone_tag_text(std::optional<std::uint8_t> tone) {
  if (!tone) return "CT OFF";
  char text[32];
  // Tone indexes above 49 read entry 49 of the table.
  std::snprintf(text, sizeof text, "CT %.1f", static_cast<double>(CTCSS_TONES[std::min<std::size_t>(*tone, 49)]));
  return text;
}

}  // namespace mv::panel
