#pragma once

// Trust in downloaded updates: minisign signatures checked against the update key
// built into the program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mv::service {

// The update public key of this build: standard base64 of minisign's public-key
// text. Empty when the build was configured without one; then no update is trusted.
std::string_view update_public_key();

// Standard (RFC 4648) base64 with canonical '=' padding, after trimming white
// space: only the 64 letters of the alphabet and the padding are accepted; the
// decoded bytes must be UTF-8. None on any failure.
std::optional<std::string> decode_base64_text(std::string_view text);

// True only when `signature` (base64 of a minisign signature text) is a valid
// prehashed signature of `bytes`, trusted comment included, made with the key of
// `public_key` (base64 of a minisign public-key text). Legacy signatures are refused.
bool verify_update_signature(std::span<const std::uint8_t> bytes, std::string_view signature,
                             std::string_view public_key = update_public_key());

// The same for bytes held in several pieces, taken in order as one file.
bool verify_update_signature(std::span<const std::span<const std::uint8_t>> pieces, std::string_view signature,
                             std::string_view public_key = update_public_key());

}  // namespace mv::service
