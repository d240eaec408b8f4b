// `info --json`: the open source as ffprobe's -show_format -show_streams
// would show it, with numbers as numbers, plus its File Statistics and
// whether it can be converted.
#pragma once

#include <string>

#include "core/file_stats.h"

// The JSON object of the open source (described in stats), on one line
// without its line break. 0 when the movie's tables cannot be read
// (reported).
int SourceJson(const char* givenName, const FileStats& stats, std::string* out);

// The object that stands in an array for a source that could not be read.
std::string UnreadableJson(const char* givenName, const char* reason);

// ffprobe's codec_tag_string: printable characters as they are, others as
// [n] with their value.
std::string CodecTagString(uint32_t tag);
