/*
 * Wraps a compiled ICU-backed expression in Regex and turns this module's option structs into
 * icu_support flags field by field. Searches and replacements check the NSRange before passing its
 * UTF-16 bounds to icu_support, and replacement failures are sorted so that only a reached search
 * limit surfaces as an error.
 */
#include "ext/regex.h"

#include <utility>

#include "icu_support.h"

namespace ext {

namespace {

icu_support::MatchFlags matchFlags(MatchingOptions options) {
  return {.anchored = options.anchored,
          .transparentBounds = options.withTransparentBounds,
          .withoutAnchoringBounds = options.withoutAnchoringBounds};
}

}  // namespace

Regex::Regex(std::string pattern, std::shared_ptr<const icu_support::CompiledRegex> compiled)
    : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

// Nothing when compileRegex rejects the pattern; the pattern text is kept beside the compiled
// form.
std::optional<Regex> Regex::make(std::string_view pattern, RegexOptions options) {
  auto compiled =
      icu_support::compileRegex(pattern, {.caseInsensitive = options.caseInsensitive,
                                          .comments = options.allowCommentsAndWhitespace,
                                          .literal = options.ignoreMetacharacters,
                                          .dotAll = options.dotMatchesLineSeparators,
                                          .multiline = options.anchorsMatchLines,
                                          .unixLines = options.useUnixLineSeparators,
                                          .unicodeWords = options.useUnicodeWordBoundaries});
  if (!compiled) return std::nullopt;
  return Regex(std::string(pattern), std::move(compiled));
}

bool Regex::firstMatch(std::string_view text, NSRange range, MatchingOptions options) const {
  // Checks that location + length does not pass kNSNotFound without forming the sum, which could
  // wrap; the later addition then cannot overflow.
  if (range.length > kNSNotFound || range.location > kNSNotFound - range.length) return false;
  return icu_support::regexFind(*compiled_, text, range.location, range.location + range.length,
                                matchFlags(options));
}

std::string Regex::replacingMatches(std::string_view text, NSRange range,
                                    std::string_view replacementTemplate,
                                    MatchingOptions options) const {
  // Falls back to the unchanged text when the checked form reports a reached limit.
  auto replaced = checkedReplacingMatches(text, range, replacementTemplate, options);
  return replaced ? std::move(*replaced) : std::string(text);
}

std::optional<std::string> Regex::checkedReplacingMatches(std::string_view text, NSRange range,
                                                          std::string_view replacementTemplate,
                                                          MatchingOptions options) const {
  // An out-of-range NSRange yields the text unchanged, not a failure.
  if (range.length > kNSNotFound || range.location > kNSNotFound - range.length) {
    return std::string(text);
  }
  bool limitReached = false;
  auto replaced =
      icu_support::regexReplace(*compiled_, text, range.location, range.location + range.length,
                                replacementTemplate, matchFlags(options), &limitReached);
  // Only a reached limit gives nothing; bounds that do not fit the text or a malformed template
  // also make regexReplace return nothing, but with limitReached still false, so they yield the
  // text unchanged.
  if (replaced) return replaced;
  if (limitReached) return std::nullopt;
  return std::string(text);
}

std::string Regex::escapedPattern(std::string_view text) {
  // Each listed byte gets a backslash: "a.b" becomes "a\.b". Bytes of multi-byte UTF-8 sequences
  // are never ASCII, so they pass through untouched.
  constexpr std::string_view kMetacharacters = "\\*?+[(){}^$|./";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (kMetacharacters.find(c) != std::string_view::npos) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace ext
