/*
 * Builds the JSON text for one source by plain string concatenation. SourceJson has
 * DescribeStreams call AddStream once per stream; the stream objects gather in a StreamsContext
 * while the container's own facts land in a FormatFacts, and both are then joined with the
 * statistics and the verdict on conversion. UnreadableJson makes a smaller object with the same
 * "format", "streams" and "convertible" keys, so that a reader of an array can treat both alike.
 * Numbers that are not known come out as null.
 */
#include "cli/info_json.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "cli/output.h"

namespace {

// JSON has no NaN or infinity, and a negative value stands for "not known" here, so these become
// null. Six decimals are kept: 30000.0 / 1001 gives 29.970030.
std::string Number(double value) {
  if (!std::isfinite(value) || value < 0.0) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string Count(int64_t value) { return value < 0 ? "null" : std::to_string(value); }

// One object on one line.
struct JsonObject {
  // The pairs written so far, without the braces; empty means that the next pair needs no comma
  // before it.
  std::string body;
  // Only the key is quoted here. The value goes in as it is, so a caller must pass finished JSON:
  // a number, null, an array, an object or the result of JsonString.
  void Add(const char* key, const std::string& value) {
    if (!body.empty()) body += ", ";
    body.append(JsonString(key)).append(": ").append(value);
  }
  std::string Close() const {
    std::string out(1, '{');
    out.append(body).push_back('}');
    return out;
  }
};

const char* CodecType(const StreamFacts& facts) {
  if (facts.kind == STREAM_VIDEO) return "video";
  if (facts.kind == STREAM_AUDIO) return "audio";
  // AVI text streams and movie text or subtitle tracks.
  static const char* const kSubtitles[] = {"txts", "text", "sbtl", "subt"};
  // The fifth byte stays zero and ends the string. The first character is the lowest byte:
  // 0x73747874 gives "txts".
  char code[5] = {};
  for (int i = 0; i < 4; i++) code[i] = static_cast<char>(facts.typeCode >> (8 * i) & 0xFF);
  for (const char* subtitles : kSubtitles)
    if (std::string(code) == subtitles) return "subtitle";
  return "data";
}

struct StreamsContext {
  std::string streams;
};

// The callback that SourceJson hands to DescribeStreams; context is the StreamsContext it passed
// along with it.
void AddStream(void* context, const StreamFacts* facts) {
  auto* c = static_cast<StreamsContext*>(context);
  JsonObject stream;
  stream.Add("index", std::to_string(facts->index));
  stream.Add("codec_type", JsonString(CodecType(*facts)));
  stream.Add("codec_tag_string", JsonString(CodecTagString(facts->codecTag).c_str()));
  char tag[16];
  // At least four hex digits: tag 1 gives 0x0001, while a four-character tag such as avc1 fills
  // all eight, 0x31637661.
  std::snprintf(tag, sizeof tag, "0x%04" PRIx32, facts->codecTag);
  stream.Add("codec_tag", JsonString(tag));
  stream.Add("codec", facts->codecName ? JsonString(facts->codecName) : "null");
  if (facts->kind == STREAM_VIDEO) stream.Add("profile", facts->profile ? JsonString(facts->profile) : "null");
  if (facts->kind == STREAM_VIDEO) {
    stream.Add("width", std::to_string(facts->width));
    stream.Add("height", std::to_string(facts->height));
    // A zero denominator still shows in the fraction, but must not reach the division, so
    // frame_rate is null then. 30000 over 1001 gives "30000/1001" and 29.970030.
    const bool rate = facts->rateDenominator != 0;
    std::string fraction = std::to_string(facts->rateNumerator);
    fraction.append(1, '/').append(std::to_string(facts->rateDenominator));
    stream.Add("r_frame_rate", JsonString(fraction.c_str()));
    stream.Add("frame_rate", rate ? Number(static_cast<double>(facts->rateNumerator) / facts->rateDenominator) : "null");
  }
  if (facts->kind == STREAM_AUDIO) {
    stream.Add("sample_rate", std::to_string(facts->sampleRate));
    stream.Add("channels", std::to_string(facts->channels));
    stream.Add("bits_per_sample", std::to_string(facts->bitsPerSample));
  }
  stream.Add("nb_frames", Count(facts->frames));
  if (facts->kind == STREAM_VIDEO) stream.Add("nb_key_frames", Count(facts->keyFrames));
  stream.Add("duration", Number(facts->duration));
  if (!c->streams.empty()) c->streams += ", ";
  c->streams += stream.Close();
}

// The File Statistics as they were printed before the format and streams
// joined them, under the same names.
void AddStatistics(JsonObject* object, const FileStats& stats) {
  // Keys and texts are paired by position, so a new entry goes into both arrays at the same place
  // and raises the loop's count.
  const char* const keys[] = {"file", "type", "videoFormat", "videoLength", "audioFormat", "audioLength"};
  const char* const texts[] = {stats.file,        stats.type,        stats.videoFormat,
                               stats.videoLength, stats.audioFormat, stats.audioLength};
  for (int i = 0; i < 6; i++) object->Add(keys[i], JsonString(texts[i]));
}

}  // namespace

std::string CodecTagString(uint32_t tag) {
  std::string out;
  for (int i = 0; i < 4; i++) {
    // Lowest byte first, as in CodecType. Brackets are not among the plain characters, so a "[" in
    // the result begins a number: tag 1 becomes "[1][0][0][0]", and a "[" byte itself becomes
    // "[91]".
    const unsigned c = tag >> (8 * i) & 0xFF;
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '_' || c == '-' || c == ' ';
    if (plain)
      out += static_cast<char>(c);
    else
      out.append(1, '[').append(std::to_string(c)).append(1, ']');
  }
  return out;
}

int SourceJson(const char* givenName, const FileStats& stats, std::string* out) {
  StreamsContext streams;
  FormatFacts format;
  // Returns before *out is touched, so the caller's string keeps its old content on failure.
  if (!DescribeStreams(&format, AddStream, &streams)) return 0;
  JsonObject object;
  JsonObject formatObject;
  formatObject.Add("filename", JsonString(givenName));
  formatObject.Add("format_name", JsonString(format.formatName));
  formatObject.Add("nb_streams", std::to_string(format.streamCount));
  formatObject.Add("duration", Number(format.duration));
  formatObject.Add("size", Count(format.size));
  object.Add("format", formatObject.Close());
  std::string list(1, '[');
  list.append(streams.streams).push_back(']');
  object.Add("streams", list);
  AddStatistics(&object, stats);
  object.Add("convertible", stats.convertible ? "true" : "false");
  // These three keys exist only for a refused source. A negative stream index or an empty stream
  // name means that the refusal names no particular stream, and gives null.
  if (!stats.convertible) {
    object.Add("refusal", JsonString(stats.refusal));
    object.Add("refusedStream", stats.refusedStream >= 0 ? std::to_string(stats.refusedStream) : "null");
    object.Add("refusedStreamName", stats.refusedStreamName[0] ? JsonString(stats.refusedStreamName) : "null");
  }
  *out = object.Close();
  return 1;
}

std::string UnreadableJson(const char* givenName, const char* reason) {
  JsonObject object;
  JsonObject formatObject;
  formatObject.Add("filename", JsonString(givenName));
  object.Add("format", formatObject.Close());
  object.Add("streams", "[]");
  object.Add("convertible", "false");
  object.Add("error", reason && reason[0] ? JsonString(reason) : "null");
  return object.Close();
}
