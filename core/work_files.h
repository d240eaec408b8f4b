// Work files: intermediate records of a running conversion, on disk.
#pragma once

#include <cstdint>

#include "platform/file_io.h"

constexpr int TEMP_RECORD_SIZE = 14;

uint32_t OpenTempFiles(uint32_t count);
FileHandle TempFileHandle(uint32_t n);
FileHandle WorkFileHandle();
int WriteTempRecord(const unsigned char* record, uint32_t n);
// Fills record; on a short read its offset (the first eight bytes) is 0.
void ReadTempRecord(uint32_t n, unsigned char* record);
int RewindTempFile(uint32_t n);
uint32_t CloseTempFiles();
// Number of numbered work files recorded as open.
uint32_t TempFileCount();

// Work files of a movie source's sample tables (a movie in fragments keeps
// them there). Apart from the numbered ones: they live from LoadTrackTables
// until the tables are released, across OpenTempFiles and CloseTempFiles.
// OpenTableFile reports its failures and returns NO_FILE.
FileHandle OpenTableFile();
// Closes and deletes them all; 0 when one could not be closed or deleted.
int CloseTableFiles();
