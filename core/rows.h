// Uncompressed video whose rows are rearranged into the other format's
// layout, when the conversion asks for it: an AVI's DIB frames become 'raw '
// frames of a movie, a movie's 'raw ' frames become DIB frames.
#pragma once

#include <cstdint>

#include "avi/avi_format.h"
#include "media/rows.h"
#include "quicktime/atoms.h"

// The rows of an AVI video stream's frames when they are rearranged: an
// uncompressed DIB (BI_RGB, which the checks name 'DIB ') of 8 bits with a
// palette, 16, 24 or 32 bits. 0 for anything else, which is copied as it is.
int AviStreamRows(const AviStream* stream, FrameRows* rows);
// The rows of a movie video track's frames when they are rearranged: 'raw '
// of 8 bits with a colour table, 16, 24 or 32 bits. The stride is left 0:
// each frame's own padding is told by its size (FitFrameRows).
int MovieTrackRows(const MovTrack* track, FrameRows* rows);

// The same picture in the other format's layout.
FrameRows MovieRowsOf(const FrameRows& dib);
FrameRows AviRowsOf(const FrameRows& raw);

// Settles the stride of a frame of `bytes`: a fixed stride must fill the
// frame exactly; a stride left 0 becomes bytes / height, whatever padding
// the writer chose, as long as a row's pixels fit. 0 when they do not.
int FitFrameRows(FrameRows* rows, uint32_t bytes);

// Reads a frame of `bytes` laid out as `from` (see FitFrameRows) and
// rearranges it into the job's frame buffer as `to`. Returns the rearranged
// frame, null on failure (reported when the frame does not fit).
const unsigned char* ReadRearrangedFrame(FileHandle source, uint32_t bytes, FrameRows from, const FrameRows& to);
