#pragma once

// The function menu: the settings that have no knob or button of their own, shown on the
// display as a list of items with their values and changed one click at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "panel/effect.h"

namespace mv::panel {

struct RadioState;

// Labels by item number. The menu lists item 11 first while an update is offered or
// under way, then items 0 to 10.
inline constexpr std::array<std::string_view, 12> MENU_ITEMS = {
    "MODO",           "TECLA PTT",      "SENSIB. VOX",   "MICRÓFONO", "ALTAVOZ", "SUPRESIÓN RUIDO",
    "PITIDO FINAL",   "VOL. EFECTOS",   "SIEMPRE ENCIMA", "CERRAR SESIÓN", "VOLVER", "ACTUALIZAR RADIO"};

inline constexpr std::size_t kUpdateItem = 11;

// Positions in the menu: 12 while the update item shows, else 11.
std::size_t menu_count(const RadioState& state);
// The item number at a menu position; none beyond the list.
std::optional<std::size_t> menu_item_at(const RadioState& state, std::size_t position);

// Opens the menu on position 0, or closes it; ends a key capture either way.
Effects toggle_menu(RadioState& state);

// Activates or changes the item at a menu position by d (+1 or -1); the cursor jumps
// there first.
Effects menu_adjust(RadioState& state, std::size_t position, std::int64_t d);

}  // namespace mv::panel
