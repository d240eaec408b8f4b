# Movies with edit lists, as ffmpeg writes them (-ss, -itsoffset, B-frames)
# or patched to play less, converted to AVI files and judged by ffmpeg,
# ffprobe, mediainfo and GStreamer: what plays of the movie is what the AVI
# holds, in sync, and an edit of the whole media changes nothing.
. "$(dirname "$0")/lib/common.sh"

for tool in gst-launch-1.0 gst-discoverer-1.0; do
  command -v "$tool" >/dev/null || { echo "missing $tool (./test.sh installs it)" >&2; exit 1; }
done

# strh_start FILE N: dwStart of the Nth stream header (from 0).
strh_start() {
  local at
  at=$(grep -b -a -o strh "$1" | sed -n "$(($2 + 1))p" | cut -d: -f1)
  [ -n "$at" ] && le32 "$1" $((at + 8 + 28))
}

expect_start() {
  local got
  got=$(strh_start "$1" "$2")
  [ "$got" = "$3" ] || fail "stream $2 dwStart $got, wanted $3"
}

# first_pts FILE STREAM: the first packet's time stamp, in the stream's units.
first_pts() {
  ffprobe -v error -select_streams "$2" -show_entries packet=pts -of csv=p=0 "$1" | head -1
}

# Decoded sound as ffmpeg plays it, with the edit list applied (or not: -ignore_editlist 1).
played_audio() {
  ffmpeg -nostdin -v error "${@:2}" -i "$1" -map 0:a:0 -f s16le -
}

# gst_audio_md5 FILE: the sound as GStreamer decodes it, 16-bit little-endian.
gst_audio_md5() {
  timeout 60 gst-launch-1.0 -q filesrc location="$1" ! decodebin ! audioconvert ! \
    audio/x-raw,format=S16LE ! fdsink fd=1 2>/dev/null | md5sum | cut -d' ' -f1
}

gst_reads() {
  local out
  out=$(gst-discoverer-1.0 "$1" 2>&1)
  grep -q 'Duration: 0:00:0[1-9]' <<<"$out" || fail "gst-discoverer: $(echo "$out" | tail -3 | tr '\n' ' ')"
}

# The checks every edited case passes: a clean AVI that ffprobe, mediainfo
# and GStreamer read, whose sound GStreamer decodes as ffmpeg does.
judged() {
  local dst=$1 top
  top=$(avi_top_chunks "$dst")
  [ "$top" = "AVI  hdrl movi idx1" ] || fail "top-level chunks: $top"
  probe_clean "$dst"
  mediainfo_reads "$dst" '^AVI\|'
  gst_reads "$dst"
  decodes_clean "$dst"
  [ "$(gst_audio_md5 "$dst")" = "$(audio_md5 "$dst")" ] || fail "GStreamer decodes other sound than ffmpeg"
  golden_line avi "$dst"
}

mjpeg_source() {
  make_source "$1" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be
}

# without_edits SRC DST: the same movie with its edit lists hidden.
without_edits() {
  cp "$1" "$2" && retag "$2" edts free
}

# One edit of the whole media per track, as ffmpeg writes for every movie,
# also over composition offsets (B-frames): the AVI is the one the movie
# makes without edit lists.
whole_media() {
  local name=$1
  shift
  make_source "$WORK/$name.mov" "$@" || return
  without_edits "$WORK/$name.mov" "$WORK/$name-plain.mov" || return
  convert "$WORK/$name.mov" "$WORK/$name.avi" || return
  convert "$WORK/$name-plain.mov" "$WORK/$name-plain.avi" || return
  cmp -s "$WORK/$name.avi" "$WORK/$name-plain.avi" || fail "the edit of the whole media changed the AVI"
  golden_line avi "$WORK/$name.avi"
}

# Both edits patched to play the first 1.5 s of 2 s: 23 frames (the 23rd
# is shown until 1.533 s) and the sound cut at 1.5 s to the sample.
first_seconds() {
  local src=$WORK/first.mov dst=$WORK/first.avi
  mjpeg_source "$src" || return
  perl -0777 -pi -e 's/(elst\x00{7}\x01)\x00\x00\x07\xd0/$1\x00\x00\x05\xdc/g' "$src"
  convert "$src" "$dst" || return
  judged "$dst"
  same_video "$src" "$dst"
  awk -v d="$(duration_of "$dst")" 'BEGIN { exit !(d > 1.49 && d < 1.54) }' || fail "lasts $(duration_of "$dst") s"
  # ffmpeg plays the last sound packet whole; the edit ends inside it.
  [ "$(played_audio "$src" | head -c $((2 * 33075)) | md5sum)" = "$(played_audio "$dst" | md5sum)" ] ||
    fail "the sound is not the first 1.5 s"
  [ "$(stream_count "$dst" v)" = 1 ] || fail "no video stream"
  local frames
  frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$dst")
  [ "$frames" = 23 ] || fail "$frames frames, wanted 23"
}

# ffmpeg -ss 0.5 -c copy: both edits start inside the media, the video's
# inside a frame: the frame is copied whole and the sound waits for the
# part of it shown before the edit (735 samples), with dwStart.
seek_copy() {
  local full=$WORK/full.mov src=$WORK/seek.mov dst=$WORK/seek.avi
  mjpeg_source "$full" || return
  ffmpeg -nostdin -v error -ss 0.5 -i "$full" -c copy -y "$src" || { fail "ffmpeg -ss"; return; }
  convert "$src" "$dst" || return
  judged "$dst"
  same_video "$src" "$dst"
  same_audio "$src" "$dst"
  expect_start "$dst" 0 0
  expect_start "$dst" 1 735
  [ "$(first_pts "$dst" a)" = 735 ] || fail "ffmpeg starts the sound at $(first_pts "$dst" a)"
}

# ffmpeg -itsoffset 0.3: an empty first edit delays both tracks. 0.3 s is
# 4.5 frames: the video waits 5 frames and the sound as long (7,350 samples).
delayed() {
  local full=$WORK/undelayed.mov src=$WORK/delayed.mov dst=$WORK/delayed.avi
  mjpeg_source "$full" || return
  ffmpeg -nostdin -v error -itsoffset 0.3 -i "$full" -c copy -y "$src" || { fail "ffmpeg -itsoffset"; return; }
  "$VEVIREVI_CLI" convert --warnings --overwrite "$src" "$dst" >"$WORK/delayed.log" 2>&1 ||
    { fail "convert: $(cat "$WORK/delayed.log")"; return; }
  grep -qF "The AVI file starts them 0.033 s later" "$WORK/delayed.log" || fail "no warning of the rounded delay"
  judged "$dst"
  same_video "$src" "$dst"
  same_audio "$src" "$dst"
  expect_start "$dst" 0 5
  expect_start "$dst" 1 7350
  [ "$(first_pts "$dst" v)" = 5 ] || fail "ffmpeg starts the video at frame $(first_pts "$dst" v)"
}

# ffmpeg -ss 1.0 -c copy of Cinepak video with a key frame every 10 frames:
# the edit starts 5 frames after a key frame. The AVI starts at the key
# frame, and the sound 0.333 s sooner too, from the sound stored there.
key_frame_before() {
  local full=$WORK/gop.mov src=$WORK/gop-cut.mov dst=$WORK/gop-cut.avi
  make_source "$full" -map 0:v -map 1:a -c:v cinepak -g 10 -c:a pcm_s16be || return
  ffmpeg -nostdin -v error -ss 1.0 -i "$full" -c copy -y "$src" || { fail "ffmpeg -ss"; return; }
  "$VEVIREVI_CLI" convert --warnings --overwrite "$src" "$dst" >"$WORK/gop.log" 2>&1 ||
    { fail "convert: $(cat "$WORK/gop.log")"; return; }
  grep -qF "The edit list of trak #0 starts between key frames" "$WORK/gop.log" || fail "no key frame warning"
  grep -qF "will start 0.333 s sooner" "$WORK/gop.log" || fail "the warning does not say how much sooner"
  judged "$dst"
  same_video "$src" "$dst"
  expect_start "$dst" 0 0
  expect_start "$dst" 1 0
  # The sound's edit starts 7,714 samples in; 7,350 (0.333 s) sooner is 364.
  [ "$(played_audio "$src" -ignore_editlist 1 | tail -c +$((2 * 364 + 1)) | md5sum)" = \
    "$(played_audio "$dst" | md5sum)" ] || fail "the sound does not start with the key frame"
}

run_case whole-media-mjpeg whole_media mjpeg -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be
run_case whole-media-b-frames whole_media bframes -map 0:v -map 1:a -c:v mpeg4 -bf 2 -g 10 -c:a pcm_s16be
run_case first-1.5-seconds first_seconds
run_case seek-copy seek_copy
run_case delayed delayed
run_case key-frame-before key_frame_before
finish_golden "$(dirname "$0")/golden/edit_lists.txt"
