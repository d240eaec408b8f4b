/*
 * Prepares text for two kinds of reader: people at a terminal and programs that parse JSON.
 * PrintLines splits its text at newlines first and hands each piece to Printable, which would
 * otherwise turn the breaks into '?'. JsonString escapes instead of replacing, and uses Utf8Length
 * to decide which bytes can be copied unchanged. Null text counts as empty throughout.
 */
#include "cli/output.h"

#include <cstring>

namespace {

// Bytes from 0x80 up do not count as control characters, so UTF-8 text passes through Printable
// unchanged.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Length of the valid UTF-8 sequence at p, or 0.
size_t Utf8Length(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  size_t length;
  unsigned minimum;
  unsigned value;
  if ((p[0] & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = p[0] & 0x1F;
  } else if ((p[0] & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = p[0] & 0x0F;
  } else if ((p[0] & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = p[0] & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating zero
    value = value << 6 | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end. C0 AF decodes to 0x2F, below
  // the two-byte minimum 0x80, so it gives 0.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Printable(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out)
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  return out;
}

void PrintLines(FILE* stream, const char* prefix, const char* indent, const char* text) {
  std::string all(text ? text : "");
  // Only one newline goes: "a\n\n" still prints "a" and then an empty indented line. Empty text
  // prints the prefix alone.
  if (!all.empty() && all.back() == '\n') all.pop_back();
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = all.find('\n', start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::fprintf(stream, "%s%s\n", first ? prefix : indent, Printable(line.c_str()).c_str());
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string JsonString(const char* text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    unsigned char c = *p;
    switch (c) {
      case '"': out += "\\\""; p++; continue;
      case '\\': out += "\\\\"; p++; continue;
      case '\n': out += "\\n"; p++; continue;
      case '\r': out += "\\r"; p++; continue;
      case '\t': out += "\\t"; p++; continue;
      default: break;
    }
    size_t length = IsControl(c) ? 0 : Utf8Length(p);
    if (length == 0) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      p++;
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  out += '"';
  return out;
}
