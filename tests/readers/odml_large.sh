# An AVI file past 1 GiB as ffmpeg writes it (a RIFF AVIX segment behind the
# first, OpenDML indx and ix## indexes, dmlh), converted to a movie and judged
# by ffprobe, ffmpeg, mediainfo and GStreamer: every packet and key flag of
# both video streams, the sound, the length. ffmpeg starts a second segment
# only past 1 GiB, so this writes some 2.3 GB and takes minutes: it runs only
# with VEVIREVI_LARGE_FILES=1, which test.sh sets where the machine has the
# cores and the disk for it.
if [ "${VEVIREVI_LARGE_FILES:-0}" != 1 ]; then
  echo "skipped: set VEVIREVI_LARGE_FILES=1 to convert a 1.1 GB OpenDML file"
  exit 77
fi
. "$(dirname "$0")/lib/common.sh"

SRC=$WORK/large.avi

# 48 s of 640x480 bgr24 (the bulk, every frame a key frame), the same picture
# small in MPEG-4 with a key frame every 12 frames, and 16-bit sound.
make_large() {
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=640x480:rate=25:duration=48 \
    -f lavfi -i sine=frequency=440:sample_rate=22050:duration=48 \
    -filter_complex "[0:v]split[a][b];[b]scale=64:48[s]" -map "[a]" -map "[s]" -map 1:a \
    -c:v:0 rawvideo -pix_fmt:v:0 bgr24 -c:v:1 mpeg4 -g:v:1 12 -c:a pcm_s16le -y "$SRC" ||
    { fail "ffmpeg could not make $(basename "$SRC")"; return 1; }
  local riff_end
  riff_end=$(($(le32 "$SRC" 4) + 8))
  [ "$(fourcc "$SRC" $((riff_end + 8)))" = AVIX ] || { fail "ffmpeg wrote no AVIX segment"; return 1; }
}

# The movie's length by mediainfo and gst-discoverer, within a frame of the
# source's by ffprobe; GStreamer sees all three streams.
lengths_agree() {
  local src=$1 dst=$2 want info got
  want=$(duration_of "$src")
  got=$(mediainfo --Inform='General;%Duration%' "$dst")
  awk -v a="$want" -v b="$got" 'BEGIN { d = a - b / 1000; if (d < 0) d = -d; exit !(b > 0 && d <= 0.04 + 1e-6) }' ||
    fail "mediainfo duration ${got:-none} ms, $(basename "$src") lasts $want s"
  info=$(timeout 300 gst-discoverer-1.0 -t 240 "$dst" 2>&1)
  grep -q 'An error was encountered' <<<"$info" && fail "gst-discoverer: $(grep -A1 'An error' <<<"$info" | tail -1)"
  [ "$(grep -cE '^ +video #[0-9]+:' <<<"$info")" = 2 ] || fail "gst-discoverer does not see two video streams"
  [ "$(grep -cE '^ +audio #[0-9]+:' <<<"$info")" = 1 ] || fail "gst-discoverer does not see the sound"
  got=$(sed -n 's/^ *Duration: \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' <<<"$info" | head -1 |
    awk '{ printf "%.6f", $1 * 3600 + $2 * 60 + $3 }')
  awk -v a="$want" -v b="$got" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(b > 0 && d <= 0.04 + 1e-6) }' ||
    fail "gst-discoverer duration ${got:-none} s, $(basename "$src") lasts $want s"
}

opendml_to_movie() {
  local dst=$WORK/large.mov top
  convert "$SRC" "$dst" || return
  top=$(movie_top_atoms "$dst")
  [ "$top" = "mdat moov" ] || fail "top-level atoms: $top"
  probe_clean "$dst"
  same_duration "$SRC" "$dst" 0.04
  same_video "$SRC" "$dst" "(stream 0)"
  [ "$(video_packets "$SRC" 1)" = "$(video_packets "$dst" 1)" ] ||
    fail "the MPEG-4 stream's packets or key frames differ"
  same_audio "$SRC" "$dst"
  lengths_agree "$SRC" "$dst"
  rm -f "$dst"
}

# The MPEG-4 stream's index of the second segment damaged: its frames are
# still all there, every one a key frame, and the rest as before.
damaged_index() {
  local dst=$WORK/damaged.mov riff_end at log=$WORK/damaged.log
  riff_end=$(($(le32 "$SRC" 4) + 8))
  at=$(tail -c +$((riff_end + 1)) "$SRC" | grep -obUa ix01 | head -1 | cut -d: -f1)
  [ -n "$at" ] || { fail "no ix01 in the AVIX segment"; return; }
  # bIndexType: an index of indexes where one of chunks belongs.
  printf '\x00' | dd of="$SRC" bs=1 seek=$((riff_end + at + 11)) conv=notrunc status=none
  "$VEVIREVI_CLI" convert --overwrite --warnings "$SRC" "$dst" >"$log" 2>&1 || fail "conversion failed: $(head -c 300 "$log")"
  grep -q "The OpenDML index of stream 1 is damaged" "$log" || fail "no warning of the damaged index: $(head -c 300 "$log")"
  probe_clean "$dst"
  same_video "$SRC" "$dst" "(stream 0)"
  local a b
  a=$(video_packets "$SRC" 1 | cut -d' ' -f1,2)
  b=$(video_packets "$dst" 1)
  [ "$a" = "$(cut -d' ' -f1,2 <<<"$b")" ] || fail "the MPEG-4 stream's packets differ"
  [ -z "$(cut -d' ' -f3 <<<"$b" | grep -v K)" ] || fail "not every MPEG-4 frame is a key frame"
  rm -f "$dst"
}

run_case make_large make_large
if [ $CASE_OK -eq 1 ]; then
  run_case opendml_to_movie opendml_to_movie
  run_case damaged_index damaged_index
fi
rm -f "$SRC"
finish
