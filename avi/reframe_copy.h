// Length-prefixed video (H.264, HEVC from a movie) copied into AVI chunks
// behind start codes, the parameter sets in front of key frames.
#pragma once

#include "avi/avi_write.h"
#include "media/length_prefixed.h"

// Copies one planned frame from the source (positioned at its data).
// dwChunkLength is what the plan worked out for it; a frame that turns out
// otherwise (broken, or changed since) fails the copy with a message.
// Returns the bytes written, 0 on failure.
uint32_t CopyReframedChunk(RiffWriter* writer, const PlannedChunk& chunk, FileHandle source,
                           const NalFraming* framing);
