// Text going to the terminal or to another program.
#pragma once

#include <cstdio>
#include <string>

// Writes text as lines: a trailing "\n" is dropped, embedded ones break the
// line, and every line after the first starts with `indent`. Control
// characters from file contents become '?', so a name or code read from a
// file cannot drive the terminal.
void PrintLines(FILE* stream, const char* prefix, const char* indent, const char* text);

// Replaces control characters with '?'.
std::string Printable(const char* text);

// A JSON string literal (quotes included). Bytes that are not valid UTF-8
// are written as \u00XX so the output stays valid JSON.
std::string JsonString(const char* text);
