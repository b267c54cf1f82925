// The well-formedness scan behind Reader::skip_value: a value checked and
// passed over without building anything or naming a failure.
#include "plan/json_well_formed.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "plan/json_bytes.hpp"
#include "plan/json_string_scan.hpp"
#include "text/json_string.hpp"

namespace velto::json {

namespace {

// Each step returns the byte after what it consumed, or nullptr.
class WellFormedScan {
 public:
  explicit WellFormedScan(const char* end) : end_(end) {}

  const char* whitespace(const char* p) const {
    while (p != end_ && is_whitespace(*p)) ++p;
    return p;
  }

  // `p` is just after the opening quote.
  const char* string_body(const char* p) const {
    for (;;) {
      p = plain_run_end(p, end_);
      if (p == end_) return nullptr;
      if (*p == '"') return p + 1;
      if (*p != '\\' || end_ - p < 2) return nullptr;
      if (json_unescaped_byte(p[1]) >= 0) {
        p += 2;
        continue;
      }
      if (p[1] != 'u' || end_ - p < 6) return nullptr;
      for (int i = 2; i < 6; ++i) {
        if (hex_value(static_cast<unsigned char>(p[i])) < 0) return nullptr;
      }
      p += 6;
    }
  }

  // `p` is at the key's opening quote; returns the byte after the colon.
  const char* key(const char* p) const {
    p = string_body(p + 1);
    if (p == nullptr) return nullptr;
    p = whitespace(p);
    if (p == end_ || *p != ':') return nullptr;
    return p + 1;
  }

  const char* digits(const char* p) const {
    if (p == end_ || !is_digit_byte(*p)) return nullptr;
    do {
      ++p;
    } while (p != end_ && is_digit_byte(*p));
    return p;
  }

  const char* number(const char* p) const {
    if (*p == '-') ++p;
    if (p != end_ && *p == '0') {
      ++p;
      if (p != end_ && is_digit_byte(*p)) return nullptr;
    } else {
      p = digits(p);
      if (p == nullptr) return nullptr;
    }
    if (p != end_ && *p == '.') {
      p = digits(p + 1);
      if (p == nullptr) return nullptr;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      p = digits(p);
    }
    return p;
  }

  const char* literal(const char* p, std::string_view word) const {
    if (static_cast<std::size_t>(end_ - p) < word.size()) return nullptr;
    if (std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
    return p + word.size();
  }

  // The value starting at `p` (whitespace first), without recursion.
  const char* value(const char* p) const {
    std::string open;  // the closing brackets due, innermost last
    for (;;) {
      // A value is due here.
      p = whitespace(p);
      if (p == end_) return nullptr;
      switch (*p) {
        case '"':
          p = string_body(p + 1);
          break;
        case '[':
        case '{': {
          const char close = *p == '[' ? ']' : '}';
          p = whitespace(p + 1);
          if (p == end_) return nullptr;
          if (*p == close) {
            ++p;
            break;
          }
          open.push_back(close);
          if (close == '}') {
            if (*p != '"') return nullptr;
            p = key(p);
            if (p == nullptr) return nullptr;
          }
          continue;
        }
        case 't':
          p = literal(p, "true");
          break;
        case 'f':
          p = literal(p, "false");
          break;
        case 'n':
          p = literal(p, "null");
          break;
        default:
          if (*p != '-' && !is_digit_byte(*p)) return nullptr;
          p = number(p);
          break;
      }
      if (p == nullptr) return nullptr;
      // A value has ended: close what it ended, up to the next element or member.
      for (;;) {
        if (open.empty()) return p;
        p = whitespace(p);
        if (p == end_) return nullptr;
        if (*p == open.back()) {
          ++p;
          open.pop_back();
          continue;
        }
        if (*p != ',') return nullptr;
        ++p;
        if (open.back() == '}') {
          p = whitespace(p);
          if (p == end_ || *p != '"') return nullptr;
          p = key(p);
          if (p == nullptr) return nullptr;
        }
        break;
      }
    }
  }

 private:
  const char* end_;
};

}  // namespace

const char* well_formed_value_end(const char* begin, const char* end) {
  return WellFormedScan(end).value(begin);
}

}  // namespace velto::json
