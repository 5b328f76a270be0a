#pragma once
// Keys of cached layers: a 64-bit FNV-1a hash over everything a layer draws.

#include <bit>
#include <cstdint>
#include <string_view>

namespace mv::panel {

class LayerKey {
 public:
  explicit constexpr LayerKey(std::uint64_t kind) { add(kind); }

  constexpr LayerKey& add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  LayerKey& add(float v) { return add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
  LayerKey& add(bool v) { return add(static_cast<std::uint64_t>(v)); }
  LayerKey& add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (char c : text) byte(static_cast<std::uint8_t>(c));
    return *this;
  }

  constexpr std::uint64_t value() const { return hash_; }

 private:
  constexpr void byte(std::uint8_t b) { hash_ = (hash_ ^ b) * 0x100000001B3ull; }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace mv::panel
