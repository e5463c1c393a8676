/*
 * Checks text one character at a time as a URI: ASCII letters, digits and the listed punctuation
 * pass, each '%' needs two hex digits after it, and a second '#' fails. Accepted text is kept
 * along with the scheme read off its front. isFileUrl compares that scheme with "file", ignoring
 * ASCII case only.
 */
#include "ext/url.h"

#include <cctype>

namespace ext {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isUriCharacter(char c) {
  constexpr std::string_view kPunctuation = "-._~:/?#[]@!$&'()*+,;=";
  return isAsciiAlpha(c) || isAsciiDigit(c) || kPunctuation.find(c) != std::string_view::npos;
}

// The scheme before the first ':' when the text starts with one; else "".
std::string_view schemeOf(std::string_view text) {
  if (text.empty() || !isAsciiAlpha(text.front())) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  // A run of scheme characters with no ':' after it, such as "abc", is not a scheme.
  return {};
}

}  // namespace

std::optional<Url> Url::make(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool seenFragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow '%'. In "a%4" (size 3), i is 1 and 1 + 2 >= 3, so it is
      // rejected. A valid escape is skipped whole so its digits are not checked again.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return std::nullopt;
      }
      i += 2;
      continue;
    }
    if (!isUriCharacter(c)) return std::nullopt;
    if (c == '#') {
      if (seenFragment) return std::nullopt;
      seenFragment = true;
    }
  }
  return Url(std::string(text), std::string(schemeOf(text)));
}

bool Url::isFileUrl() const {
  if (scheme_.size() != 4) return false;
  // ASCII case only: the process's locale may map "I" elsewhere.
  std::string lower;
  for (char c : scheme_) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "file";
}

}  // namespace ext
