/*
 * Checks the parts of the browser sign-in callback: the two fixed HTML pages, nonce text, raw
 * query parameter lookup, form-style percent decoding, cleaning of an error code, taking the query
 * out of a request's first line, and wrapping a page as a full HTTP reply. Each test passes
 * literal inputs and compares exact outputs, so a change to any byte of a page or reply fails
 * here. The functions are tested one at a time, and the tests share no state and need no order.
 */
#include "service/sign_in.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace mv::service {
namespace {

TEST(SignInPages, AreTheExactBytes) {
  // The byte counts pin the encoding as well as the text. The success page's non-ASCII letters
  // take more than one byte each, so saving the source in another encoding changes the count and
  // fails before the full comparisons below.
  EXPECT_EQ(kRefusalPage.size(), 258u);
  EXPECT_EQ(kSuccessPage.size(), 279u);
  EXPECT_EQ(kRefusalPage,
            "<!doctype html><meta charset=utf-8><title>Radio</title><body style=\"background:#0b0d0c;color:#ff6b5b;"
            "font-family:Consolas,monospace;display:flex;align-items:center;justify-content:center;height:100vh;"
            "margin:0\"><div>SIN ACCESO &mdash; vuelve a la radio.</div>");
  EXPECT_EQ(kSuccessPage,
            "<!doctype html><meta charset=utf-8><title>Radio</title><body style=\"background:#0b0d0c;color:#7cff8a;"
            "font-family:Consolas,monospace;display:flex;align-items:center;justify-content:center;height:100vh;"
            "margin:0\"><div>SEÑAL ESTABLECIDA &mdash; ya puedes cerrar esta pestaña.</div>");
}

TEST(Nonce, MapsEachByteToTwoCharacters) {
  const std::array bytes{std::byte{0x00}, std::byte{0xFF}, std::byte{0x41}};
  // Three bytes give six characters, two per byte, in order. The all-zero byte gives the
  // alphabet's first letter twice, and 0xFF gives its last letter twice.
  EXPECT_EQ(nonce_text(bytes), "AA__BQ");
}

TEST(Nonce, Is36UrlSafeCharactersAndFresh) {
  const auto a = make_nonce();
  const auto b = make_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 36u);
  // Two calls in a row must give different text, which catches a constant or reused nonce.
  EXPECT_NE(*a, *b);
  // Every character must come from the URL-safe base64 alphabet, so the nonce can go into a query
  // string without escaping.
  for (char c : *a)
    EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_").find(c),
              std::string_view::npos);
}

TEST(QueryParam, FirstMatchingPieceRawAndUndecoded) {
  struct Case {
    std::string query, name;
    std::optional<std::string> value;
  };
  // Each case gives the query, the name and the expected raw value; nullopt means no piece
  // matched. The first piece whose text before '=' equals the name wins, so later duplicates are
  // ignored, and empty pieces from doubled '&' are passed over.
  const std::vector<Case> cases = {
      {"nonce=abc&token=t", "nonce", "abc"},
      {"nonce=abc&token=t", "token", "t"},
      {"nonce=first&nonce=second", "nonce", "first"},
      {"nonce=&x=1", "nonce", ""},
      {"nonce", "nonce", std::nullopt},  // no '=': skipped
      {"nonce&nonce=b", "nonce", "b"},
      {"Nonce=a", "nonce", std::nullopt},     // names compared byte for byte
      {"n%6Fnce=a", "nonce", std::nullopt},   // and undecoded
      {"token=a%2Bb=c", "token", "a%2Bb=c"},  // value after the first '='
      {"", "nonce", std::nullopt},
      {"&&error=x&", "error", "x"},
  };
  for (const auto& c : cases) {
    const auto got = query_param(c.query, c.name);
    // The found value is copied into a std::string so the optional can be compared with the
    // expected one and printed on failure.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.value) << c.query;
  }
}

TEST(PercentDecode, FormDecoding) {
  // '+' becomes a space, and each valid %XX becomes its byte, with hex in either case. An escape
  // that is cut short or has a non-hex digit stays as typed, and the text after a lone '%' is
  // still decoded: '%+5' gives '% 5'. The result is always valid UTF-8, because invalid bytes
  // become the replacement bytes EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%2b", "+"},
      {"abc%", "abc%"},
      {"abc%4", "abc%4"},
      {"%4G", "%4G"},
      {"%+5", "% 5"},
      {"%41%42", "AB"},
      {"%C3%B1", "\xC3\xB1"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a%C3b",
       "a\xEF\xBF\xBD"
       "b"},
      {"%E2%82", "\xEF\xBF\xBD"},                             // a truncated sequence is one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: one per byte
      {"", ""},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(percent_decode(raw), decoded) << raw;
}

TEST(SanitizeErrorCode, KeepsLettersDigitsUnderscoreUpToTheLimit) {
  const std::string fifty(50, 'a');
  // Only ASCII letters, digits and '_' are kept, up to the limit. '%41x' keeps '41x' because
  // nothing is decoded, and both bytes of a non-ASCII letter are dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"access_denied", "access_denied"},
      {fifty, std::string(40, 'a')},
      {"bad-code.here now", "badcodeherenow"},
      {"%41x", "41x"},
      {"-. %", ""},
      {"", ""},
      {"\xC3\xB1"
       "abc",
       "abc"},
  };
  for (const auto& [raw, code] : cases) EXPECT_EQ(sanitize_error_code(raw, 40), code) << raw;
  // Skipped characters do not count towards the limit.
  EXPECT_EQ(sanitize_error_code("-a-b-c", 2), "ab");
}

TEST(ReadCallbackQuery, RequestLines) {
  // A query comes back only when the second word is exactly /auth or starts with /auth?. The
  // method is not checked. An absolute URL, a longer path or a line that is not valid UTF-8 gives
  // nullopt. Words split on any run of white space, so leading blanks and tabs are ignored, and
  // the line may end in CRLF, a lone LF or the end of the input.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"GET /auth?nonce=a&token=b HTTP/1.1\r\n", "nonce=a&token=b"},
      {"GET /auth HTTP/1.1\r\n", ""},
      {"GET /auth?", ""},  // a line ended by the end of the stream
      {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
      {"GET /authx?nonce=a HTTP/1.1\r\n", std::nullopt},
      {"GET http://127.0.0.1:1/auth?nonce=a HTTP/1.1\r\n", std::nullopt},
      {"GET\r\n", std::nullopt},
      {"", std::nullopt},
      {"GET /auth?x=\xff HTTP/1.1\r\n", std::nullopt},
      {"  GET \t /auth?q=1   HTTP/1.1\r\n", "q=1"},
      {"POST /auth?q=2\n", "q=2"},
      {"GET\xC2\xA0/auth?q=3 HTTP/1.1\r\n", "q=3"},  // Unicode white space splits words too
  };
  for (const auto& [line, query] : cases) EXPECT_EQ(read_callback_query(line), query) << line;
}

TEST(HtmlPageReply, IsTheWholeReply) {
  // The reply is the status line, the headers in a fixed order, a blank line and then the body.
  // Content-Length counts the body's bytes, and Connection: close ends the exchange after the
  // body.
  EXPECT_EQ(html_page_reply("hi"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\nhi");
  // Content-Length is the page's byte size, 279, the same count asserted at the top, and not its
  // character count.
  EXPECT_TRUE(html_page_reply(kSuccessPage).ends_with("Content-Length: 279\r\nConnection: close\r\n"
                                                      "Cache-Control: no-store\r\n\r\n" +
                                                      std::string(kSuccessPage)));
}

}  // namespace
}  // namespace mv::service
