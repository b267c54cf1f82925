// Parsing, display and order of semantic versions.
#include "plan/semantic_version.hpp"

#include <limits>

#include "text/utf8.hpp"

namespace velto {

namespace {

using ParseError = Err<VersionParseError>;

constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::uint64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_byte(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The text is arbitrary bytes here, so the error point may split or lack a
// UTF-8 sequence; the message then shows the replacement character.
char32_t character_at(std::string_view text, std::size_t i) {
  const auto decoded = decode_utf8_char(text.substr(i));
  return decoded ? decoded->value : U'\uFFFD';
}

ParseError error(VersionErrorKind kind, VersionPart part, char32_t character = 0) {
  return ParseError(VersionParseError{kind, part, character});
}

// Reads the number at `i` and moves `i` past its digits.
Result<std::uint64_t, VersionParseError> read_number(std::string_view text, std::size_t& i,
                                                     VersionPart part) {
  const std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == start) {
    if (start == text.size()) return error(VersionErrorKind::UnexpectedEnd, part);
    return error(VersionErrorKind::UnexpectedChar, part, character_at(text, start));
  }
  if (text[start] == '0' && i - start > 1) return error(VersionErrorKind::LeadingZero, part);
  std::uint64_t value = 0;
  for (std::size_t k = start; k < i; ++k) {
    const auto digit = static_cast<std::uint64_t>(text[k] - '0');
    if (value > (kMaxNumber - digit) / 10) return error(VersionErrorKind::Overflow, part);
    value = value * 10 + digit;
  }
  return value;
}

Result<void, VersionParseError> expect_dot(std::string_view text, std::size_t& i,
                                           VersionPart part) {
  if (i == text.size()) return error(VersionErrorKind::UnexpectedEnd, part);
  if (text[i] != '.')
    return error(VersionErrorKind::UnexpectedCharAfter, part, character_at(text, i));
  ++i;
  return {};
}

// Reads a dot-separated identifier list at `i`, moves `i` past it and returns
// its text. A list that is empty as a whole and one with an empty segment
// inside fail alike, with EmptySegment.
Result<std::string_view, VersionParseError> read_identifiers(std::string_view text, std::size_t& i,
                                                             VersionPart part) {
  const std::size_t list_start = i;
  while (true) {
    const std::size_t start = i;
    bool all_digits = true;
    while (i < text.size() && is_identifier_byte(text[i])) {
      all_digits = all_digits && is_digit(text[i]);
      ++i;
    }
    if (i == start) return error(VersionErrorKind::EmptySegment, part);
    if (part == VersionPart::PreRelease && all_digits && i - start > 1 && text[start] == '0') {
      return error(VersionErrorKind::LeadingZero, part);
    }
    if (i == text.size() || text[i] != '.') break;
    ++i;
  }
  return text.substr(list_start, i - list_start);
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Byte-wise, each byte unsigned, a prefix before its extensions. Spelled out
// because the C++ library of older macOS systems has no <=> on string views.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const int order = a.compare(b);
  if (order < 0) return std::strong_ordering::less;
  if (order > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Numeric identifiers without leading zeros: the longer one is the greater.
std::strong_ordering compare_digit_runs(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return compare_bytes(a, b);
}

std::strong_ordering compare_pre_release_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_digit_runs(a, b);
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return compare_bytes(a, b);
}

// Build identifiers may have leading zeros; at equal value the one with fewer
// is less, so that only identical identifiers compare equal.
std::strong_ordering compare_build_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    const std::size_t a_zeros = std::min(a.find_first_not_of('0'), a.size());
    const std::size_t b_zeros = std::min(b.find_first_not_of('0'), b.size());
    const auto by_value = compare_digit_runs(a.substr(a_zeros), b.substr(b_zeros));
    if (by_value != std::strong_ordering::equal) return by_value;
    return a_zeros <=> b_zeros;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return compare_bytes(a, b);
}

// Splits both texts at "." and compares the identifiers pairwise; the list
// that runs out first is less. The empty text is one empty identifier.
template <typename CompareIdentifiers>
std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b,
                                              CompareIdentifiers compare_identifiers) {
  while (true) {
    const std::size_t a_end = std::min(a.find('.'), a.size());
    const std::size_t b_end = std::min(b.find('.'), b.size());
    const auto order = compare_identifiers(a.substr(0, a_end), b.substr(0, b_end));
    if (order != std::strong_ordering::equal) return order;
    const bool a_more = a_end < a.size();
    const bool b_more = b_end < b.size();
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

}  // namespace

Result<SemanticVersion, VersionParseError> parse_semantic_version(std::string_view text) {
  if (text.empty()) return error(VersionErrorKind::Empty, VersionPart::Major);
  SemanticVersion version;
  std::size_t i = 0;
  VELTO_ASSIGN_OR_RETURN(version.major, read_number(text, i, VersionPart::Major));
  VELTO_TRY(expect_dot(text, i, VersionPart::Major));
  VELTO_ASSIGN_OR_RETURN(version.minor, read_number(text, i, VersionPart::Minor));
  VELTO_TRY(expect_dot(text, i, VersionPart::Minor));
  VELTO_ASSIGN_OR_RETURN(version.patch, read_number(text, i, VersionPart::Patch));

  VersionPart last_read = VersionPart::Patch;
  if (i < text.size() && text[i] == '-') {
    ++i;
    VELTO_ASSIGN_OR_RETURN(const std::string_view pre,
                           read_identifiers(text, i, VersionPart::PreRelease));
    version.pre_release = pre;
    last_read = VersionPart::PreRelease;
  }
  if (i < text.size() && text[i] == '+') {
    ++i;
    VELTO_ASSIGN_OR_RETURN(const std::string_view build,
                           read_identifiers(text, i, VersionPart::Build));
    version.build = build;
    last_read = VersionPart::Build;
  }
  if (i < text.size()) {
    return error(VersionErrorKind::UnexpectedCharAfter, last_read, character_at(text, i));
  }
  return version;
}

std::string SemanticVersion::display() const {
  std::string out = std::to_string(major);
  out += '.';
  out += std::to_string(minor);
  out += '.';
  out += std::to_string(patch);
  if (!pre_release.empty()) {
    out += '-';
    out += pre_release;
  }
  if (!build.empty()) {
    out += '+';
    out += build;
  }
  return out;
}

std::strong_ordering compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  if (a.pre_release != b.pre_release) {
    // A release is greater than any of its pre-releases.
    if (a.pre_release.empty()) return std::strong_ordering::greater;
    if (b.pre_release.empty()) return std::strong_ordering::less;
    return compare_identifier_lists(a.pre_release, b.pre_release, compare_pre_release_identifiers);
  }
  if (a.build == b.build) return std::strong_ordering::equal;
  return compare_identifier_lists(a.build, b.build, compare_build_identifiers);
}

}  // namespace velto
