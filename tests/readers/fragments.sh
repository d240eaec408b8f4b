# Movies in fragments (moof, traf, trun after a moov with mvex), as ffmpeg's
# fragmenting modes and GStreamer's qtmux write them, converted to AVI and
# judged by ffmpeg, ffprobe, mediainfo and GStreamer: the same video packets
# and key frames, the same sound, the same length; one golden line each.
. "$(dirname "$0")/lib/common.sh"

# m2a SRC: converts SRC to an AVI file, judges it against SRC in every
# reader and keeps its golden line; info counts the frames ffprobe counts.
m2a() {
  local src=$1 dst=${1%.*}.avi frames
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$src")
  grep -qx "Video Length: $frames frames" <<<"$("$VEVIREVI_CLI" info "$src")" ||
    fail "info: $("$VEVIREVI_CLI" info "$src" 2>&1 | grep -i 'length\|error' | tr '\n' ' ')"
  convert "$src" "$dst" || return
  judge "$src" "$dst"
  decodes_clean "$dst"
  golden_line avi "$dst"
}

# from_ffmpeg NAME FFMPEG-ARGS...
from_ffmpeg() {
  local name=$1
  shift
  make_source "$WORK/$name.mov" -map 0:v -map 1:a "$@" || return
  m2a "$WORK/$name.mov"
}

# from_gstreamer NAME VIDEO-ENCODER: 60 frames at 30 fps and 16-bit
# big-endian sound through qtmux in fragments of half a second.
from_gstreamer() {
  local name=$1 encoder=$2 src=$WORK/$1.mov
  if ! gst-launch-1.0 -q videotestsrc num-buffers=60 ! video/x-raw,width=160,height=120,framerate=30/1 ! \
      $encoder ! qtmux name=m fragment-duration=500 ! filesink location="$src" \
      audiotestsrc num-buffers=30 ! audioconvert ! audio/x-raw,format=S16BE,rate=22050 ! m. >/dev/null; then
    fail "GStreamer could not make $name.mov"
    return
  fi
  # What qtmux really writes: fragments whose tfhd names neither a base nor
  # the moof, the case the data offsets count from the moof's start.
  grep -q -a moof "$src" || { fail "qtmux wrote no fragments"; return; }
  m2a "$src"
}

# A recording cut off in its last fragment's data is refused with the cause.
cut_short() {
  make_source "$WORK/cut.mov" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be -movflags frag_keyframe+empty_moov || return
  # ffmpeg ends the file with an mfra whose size its last four bytes give.
  local size mfra
  size=$(stat -c %s "$WORK/cut.mov")
  mfra=$(be32 "$WORK/cut.mov" $((size - 4)))
  head -c $((size - mfra - 100)) "$WORK/cut.mov" >"$WORK/cut-short.mov"
  refuse "$WORK/cut-short.mov" "$WORK/cut-short.avi" "has samples past the end of the file"
}

# A text track among the fragments: info passes over its runs and counts
# the frames all the same; converting is refused for the text track.
text_in_fragments() {
  printf '1\n00:00:00,000 --> 00:00:01,000\nHello\n\n' >"$WORK/frag.srt"
  make_source "$WORK/text.mov" -i "$WORK/frag.srt" -map 0:v -map 1:a -map 2:s -c:v mjpeg -c:a pcm_s16be \
    -c:s mov_text -movflags frag_keyframe+empty_moov || return
  local info
  info=$("$VEVIREVI_CLI" info "$WORK/text.mov" 2>&1)  # exits 3: cannot be converted
  grep -qx "Video Length: 30 frames" <<<"$info" || fail "info: $(tr '\n' ' ' <<<"$info")"
  no_work_files
  refuse "$WORK/text.mov" "$WORK/text.avi" "Trak #2 is not an audio or video trak"
}

# with_edit_lists MOVIE: every trak gets an edit list that plays the first
# 1.5 s of its media (ffmpeg writes none in fragments). The moov grows; the
# fragments' data offsets count from their moofs and still hold, and the
# mfra, whose offsets would not, is made free space first.
with_edit_lists() {
  retag "$1" mfra free || return
  perl -0777 -pi -e '
    my $d = $_;
    my $moov = index($d, "moov") - 4;
    my $mvhd = index($d, "mvhd");
    my $scale = unpack("N", substr($d, $mvhd + 16, 4));
    my $edts = pack("Na4Na4NNNNN", 36, "edts", 28, "elst", 0, 1, $scale * 3 / 2, 0, 0x10000);
    my $end = $moov + unpack("N", substr($d, $moov, 4));
    my ($p, $body) = ($moov + 8, "");
    while ($p < $end) {
      my $size = unpack("N", substr($d, $p, 4));
      my $atom = substr($d, $p, $size);
      if (substr($atom, 4, 4) eq "trak") {
        my $mdia = index($atom, "mdia") - 4;
        $atom = pack("N", $size + 36) . substr($atom, 4, $mdia - 4) . $edts . substr($atom, $mdia);
      }
      $body .= $atom;
      $p += $size;
    }
    $_ = substr($d, 0, $moov) . pack("N", 8 + length $body) . "moov" . $body . substr($d, $end);
  ' "$1"
}

# Edit lists in a movie in fragments play what they say, as in any movie:
# the AVI holds what the same edits give over flat tables (the first 1.5 s:
# 23 frames, the sound cut to the sample). ffmpeg itself plays all 2 s of
# the fragmented source, so the flat movie is the judge.
edited_fragments() {
  local flat=$WORK/edited-flat.mov frag=$WORK/edited-frag.mov frames
  make_source "$flat" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be || return
  perl -0777 -pi -e 's/(elst\x00{7}\x01)\x00\x00\x07\xd0/$1\x00\x00\x05\xdc/g' "$flat"
  make_source "$frag" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be \
    -movflags frag_keyframe+empty_moov+default_base_moof || return
  with_edit_lists "$frag" || return
  convert "$flat" "$WORK/edited-flat.avi" || return
  convert "$frag" "$WORK/edited-frag.avi" || return
  probe_clean "$WORK/edited-frag.avi"
  decodes_clean "$WORK/edited-frag.avi"
  same_video "$WORK/edited-flat.avi" "$WORK/edited-frag.avi"
  same_audio "$WORK/edited-flat.avi" "$WORK/edited-frag.avi"
  frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 \
    "$WORK/edited-frag.avi")
  [ "$frames" = 23 ] || fail "$frames frames, wanted 23"
  golden_line avi "$WORK/edited-frag.avi"
}

run_case ffmpeg-empty-moov from_ffmpeg empty -c:v mjpeg -c:a pcm_s16be -movflags frag_keyframe+empty_moov
run_case ffmpeg-base-moof from_ffmpeg basemoof -c:v cinepak -g 5 -c:a pcm_s16le -ac 2 \
  -movflags frag_keyframe+empty_moov+default_base_moof
run_case ffmpeg-moov-and-fragments from_ffmpeg durations -c:v cinepak -g 7 -c:a pcm_u8 -frag_duration 500000
run_case ffmpeg-separate-moof from_ffmpeg separate -c:v mjpeg -c:a pcm_s16be \
  -movflags frag_keyframe+empty_moov+separate_moof
run_case gstreamer-jpeg from_gstreamer gstjpeg jpegenc
run_case gstreamer-vp8 from_gstreamer gstvp8 "vp8enc keyframe-max-dist=10"
run_case refuse-cut-short cut_short
run_case info-text-track text_in_fragments
run_case edit-lists-in-fragments edited_fragments
finish_golden "$(dirname "$0")/golden/fragments.txt"
