#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

int LoadMovie() { return 0; }  // placeholder
int ReadTracks(MovieHeader* /*movie*/, MovTrack*** /*trackList*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadMovieHeaderAtom(MovieHeader* /*movie*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadTrackHeaderAtom(TrackHeader* /*header*/, FileHandle /*file*/) { return 0; }  // placeholder
uint32_t ReadMediaHandlerType(FileHandle /*file*/) { return 0; }  // placeholder
int ReadSoundDescription(SoundDescription* /*description*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadVideoDescription(VideoDescription* /*description*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadColourTable(MovTrack* /*track*/, FileHandle /*file*/) { return 0; }  // placeholder
