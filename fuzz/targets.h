// The fuzz targets, one function each: arbitrary bytes in, 0 out. A crash, a
// sanitizer report, a leak or a handle left open is a finding; each target
// aborts on what the sanitizers cannot see. entry.cpp makes one libFuzzer
// program of each; the replay test runs them on the seeds and the findings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"

// The AVI reader: headers and checks, the movi walk, the key frames of every
// video stream from the index.
int FuzzAviReaders(const uint8_t* data, size_t size);
// The movie reader: movie and track headers, every track's sample tables
// read as the job reads them, the track checks, then the lookups.
int FuzzMovieReaders(const uint8_t* data, size_t size);
// The File Statistics of a source opened through the job, either format.
// The first byte picks how the source is named (and so how its type is
// told), whether warnings are on and whether the source is opened to look
// at only (as `info` does); the rest is the file.
int FuzzFileStats(const uint8_t* data, size_t size);
// The whole converter: the file is opened, its File Statistics taken and it
// is converted to a scratch destination. The first byte as for the File
// Statistics, plus the palette option.
int FuzzConversion(const uint8_t* data, size_t size);

// The name every target serves its input under (platform/file_io.h), with
// the title that tells its type.
constexpr const char* FUZZ_INPUT_DIRECTORY = "/nonexistent-fuzz-input";

// A scratch file for what a reader writes (key-frame numbers), open for the
// life of the process and deleted from the disk already.
FileHandle FuzzScratchFile();
// A scratch directory (also the work files' TEMP), made once per process.
const char* FuzzScratchDirectory();
// Aborts when a handle besides the scratch file is left open.
void FuzzCheckHandles();
