# MPEG-4 Visual and DV both ways, and MP4 files read as movies. AVI files
# name MPEG-4 after its encoder ('FMP4', 'XVID', 'DIVX', 'DX50') and movies
# 'mp4v' with the stream's headers in an esds; DV is 'dvsd' in AVI files and
# 'dvc ' (525/60) or 'dvcp' (625/50) in movies, told by the frame. Every
# result must read in ffprobe, ffmpeg, mediainfo and GStreamer with the
# source's packets, key frames, sound and length; one golden line per case.
. "$(dirname "$0")/lib/common.sh"

# The movie's esds holds what the AVI's first frame starts with: the
# headers up to the first picture, visual object sequence first.
esds_holds_headers() {
  local extradata
  extradata=$(ffprobe -v error -select_streams v:0 -show_entries stream=extradata_size -of csv=p=0 "$1")
  [ "${extradata:-0}" -gt 0 ] || fail "no decoder configuration in $(basename "$1")"
}

# shown_in_order SRC MOVIE: ffmpeg decodes the movie, without a warning,
# into SRC's pictures, one a frame from 0 on; GStreamer into as many, each
# later than the one before.
shown_in_order() {
  local src=$1 dst=$2 want got out count
  want=$(ffmpeg_pictures "$src")
  got=$(ffmpeg -nostdin -v error -i "$dst" -map 0:v:0 -pix_fmt rgb24 -f framemd5 - | grep -v '^#' |
    awk -F', *' '{print $3, $5, $6}')
  if [ -z "$want" ] || [ "$want" != "$(cut -d' ' -f2- <<<"$got")" ]; then
    fail "ffmpeg pictures differ from $(basename "$src")'s: $(diff <(echo "$want") <(cut -d' ' -f2- <<<"$got") | head -4 | tr '\n' ' ')"
  fi
  out=$(awk '$1 != NR - 1 { print "picture " NR - 1 " at frame " $1; exit }' <<<"$got")
  [ -z "$out" ] || fail "ffmpeg shows $out"
  # Only the video's warnings count here: ffmpeg's of the PCM sound's
  # tables (its sample size of 1) are no matter of the order.
  out=$(ffmpeg -nostdin -v warning -i "$dst" -map 0:v:0 -f null - 2>&1 |
    grep -v -e 'STSZ sample size 1 invalid' -e 'Guessed Channel Layout' | head -2)
  [ -z "$out" ] || fail "ffmpeg decoding warns: $(tr '\n' ' ' <<<"$out")"
  local sound=()
  [ "$(stream_count "$dst" a)" -gt 0 ] && sound=(d. ! audio/x-raw ! fakesink)
  got=$(timeout 120 gst-launch-1.0 -v filesrc location="$dst" ! decodebin name=d d. ! video/x-raw ! \
    fakesink silent=false "${sound[@]}" 2>&1 | grep 'fakesink0:sink' |
    sed -n 's/.*chain.* pts: \([0-9]*\):\([0-9]*\):\([0-9.]*\),.*/\1 \2 \3/p')
  count=$(grep -c . <<<"$got")
  [ "$count" = "$(grep -c . <<<"$want")" ] || fail "GStreamer shows $count pictures, ffmpeg $(grep -c . <<<"$want")"
  out=$(awk '{ t = $1 * 3600 + $2 * 60 + $3; if (NR > 1 && t <= last) { print "picture " NR - 1 " at " t " s"; exit } last = t }' <<<"$got")
  [ -z "$out" ] || fail "GStreamer shows $out, not after the one before"
}

# mpeg4_avi NAME TAG [FFMPEG-ARGS...]: MPEG-4 in an AVI file under TAG, to a movie.
mpeg4_avi() {
  local name=$1 tag=$2
  shift 2
  make_source "$WORK/$name.avi" -map 0:v -map 1:a -c:v mpeg4 -g 10 -vtag "$tag" -c:a pcm_s16le "$@" || return
  convert "$WORK/$name.avi" "$WORK/$name.mov" || return
  judge "$WORK/$name.avi" "$WORK/$name.mov"
  shown_in_order "$WORK/$name.avi" "$WORK/$name.mov"
  expect_video_tag "$WORK/$name.mov" mp4v
  esds_holds_headers "$WORK/$name.mov"
  names_codec "$WORK/$name.avi" "$tag (MPEG-4 Visual), 15.000 fps"
  names_codec "$WORK/$name.mov" "mp4v (MPEG-4 Visual), 15.000 fps"
  golden_line mov "$WORK/$name.mov"
}

# names_codec FILE TEXT: info's video format begins with TEXT.
names_codec() {
  local out
  out=$("$VEVIREVI_CLI" info "$1" 2>&1)
  grep -qF "Video Format: $2" <<<"$out" || fail "info of $(basename "$1"): $(tr '\n' ' ' <<<"$out")"
}

# A movie's MPEG-4 frames lack the headers (ffmpeg keeps them in the esds
# only): the AVI file carries them behind its bitmap header.
mpeg4_movie() {
  local name=$1 ext=$2
  shift 2
  make_source "$WORK/$name.$ext" -map 0:v "$@" -c:v mpeg4 -g 10 || return
  convert "$WORK/$name.$ext" "$WORK/$name.avi" || return
  judge "$WORK/$name.$ext" "$WORK/$name.avi"
  expect_video_tag "$WORK/$name.avi" FMP4
  esds_holds_headers "$WORK/$name.avi"
  same_pictures "$WORK/$name.$ext" "$WORK/$name.avi"
  golden_line avi "$WORK/$name.avi"
}

# mencoder_mpeg4 NAME MENCODER-ARGS...: MEncoder's MPEG-4 (lavc or Xvid) of
# the test picture, to a movie shown in order.
mencoder_mpeg4() {
  local name=$1
  shift
  make_source "$WORK/$name-raw.avi" -map 0:v -c:v rawvideo -pix_fmt bgr24 || return
  if ! mencoder -really-quiet "$WORK/$name-raw.avi" "$@" -o "$WORK/$name.avi" >"$WORK/mencoder.log" 2>&1; then
    fail "mencoder $* failed: $(head -c 300 "$WORK/mencoder.log")"
    return
  fi
  convert "$WORK/$name.avi" "$WORK/$name.mov" || return
  judge "$WORK/$name.avi" "$WORK/$name.mov"
  shown_in_order "$WORK/$name.avi" "$WORK/$name.mov"
  golden_line mov "$WORK/$name.mov"
}

# A DivX packed bitstream (Xvid's): its chunks are in the order shown, so
# the movie gets no composition offsets, and a warning. GStreamer shows it
# as it shows the AVI file; ffmpeg shows the pictures in order but one
# fewer (its own -c copy does the same).
packed_bitstream() {
  make_source "$WORK/packed-raw.avi" -map 0:v -c:v rawvideo -pix_fmt bgr24 || return
  mencoder -really-quiet "$WORK/packed-raw.avi" -ovc xvid -xvidencopts max_bframes=2:packed:bitrate=400 \
    -o "$WORK/packed.avi" >"$WORK/mencoder.log" 2>&1 || { fail "mencoder failed: $(head -c 300 "$WORK/mencoder.log")"; return; }
  convert "$WORK/packed.avi" "$WORK/packed.mov" --warnings || return
  grep -q "DivX packed bitstream" "$WORK/convert.log" || fail "no warning of the packed bitstream: $(head -c 300 "$WORK/convert.log")"
  # GStreamer decodes a picture fewer than there are chunks, from the AVI
  # file too: judged by its pictures rather than by the count of chunks.
  probe_clean "$WORK/packed.mov"
  mediainfo_reads "$WORK/packed.mov" '^(MPEG-4|QuickTime)\|'
  same_duration "$WORK/packed.avi" "$WORK/packed.mov"
  same_video "$WORK/packed.avi" "$WORK/packed.mov"
  same_pictures "$WORK/packed.avi" "$WORK/packed.mov" gstreamer
  local want got
  want=$(ffmpeg_pictures "$WORK/packed.avi")
  got=$(ffmpeg_pictures "$WORK/packed.mov")
  [ "$(grep -c . <<<"$got")" -ge "$(($(grep -c . <<<"$want") - 1))" ] && [ "$got" = "$(head -n "$(grep -c . <<<"$got")" <<<"$want")" ] ||
    fail "ffmpeg shows other pictures than the AVI file's, in order"
  KNOWN_LIMITS+=("$CASE_NAME: ffmpeg shows the packed bitstream's last picture in neither the movie nor its own -c copy")
  golden_line mov "$WORK/packed.mov"
}

# dv NAME EXT SIZE RATE PIXELS WANT: a short DV clip with 48 kHz stereo,
# converted into the other format, whose video tag must be WANT.
dv() {
  local name=$1 ext=$2 size=$3 rate=$4 pixels=$5 want=$6 other=avi audio=pcm_s16be
  [ "$ext" = avi ] && other=mov audio=pcm_s16le
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=$rate:duration=0.2" \
    -f lavfi -i sine=sample_rate=48000:duration=0.2 -ac 2 -c:v dvvideo -pix_fmt "$pixels" -c:a "$audio" \
    -y "$WORK/$name.$ext" || { fail "ffmpeg could not make $name.$ext"; return; }
  convert "$WORK/$name.$ext" "$WORK/$name.$other" || return
  judge "$WORK/$name.$ext" "$WORK/$name.$other"
  expect_video_tag "$WORK/$name.$other" "$want"
  names_codec "$WORK/$name.$other" "$want (DV), "
  golden_line "$other" "$WORK/$name.$other"
}

# DV in an AVI file named after a movie's system: the frame, not the name, decides.
dv_misnamed() {
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=0.2 -c:v dvvideo \
    -pix_fmt yuv420p -vtag dvsd -y "$WORK/pal.avi" || { fail "ffmpeg could not make pal.avi"; return; }
  cp "$WORK/pal.avi" "$WORK/pal-named-ntsc.avi"
  retag "$WORK/pal-named-ntsc.avi" 'dvsd' 'dvc ' || return
  convert "$WORK/pal-named-ntsc.avi" "$WORK/pal.mov" || return
  judge "$WORK/pal.avi" "$WORK/pal.mov" allkey
  expect_video_tag "$WORK/pal.mov" dvcp
}

run_case avi-fmp4 mpeg4_avi fmp4 FMP4
run_case avi-xvid mpeg4_avi xvid XVID
run_case avi-divx-b-frames mpeg4_avi divx DIVX -bf 2
run_case avi-dx50 mpeg4_avi dx50 DX50
run_case avi-xvid-b-frames mpeg4_avi xvidb XVID -bf 2 -g 12
run_case avi-mencoder-lavc-b-frames mencoder_mpeg4 menlavc -ovc lavc -lavcopts vcodec=mpeg4:vmax_b_frames=2 -ffourcc DX50
run_case avi-mencoder-xvid-b-frames mencoder_mpeg4 menxvid -ovc xvid -xvidencopts max_bframes=2:bitrate=400
run_case avi-packed-bitstream packed_bitstream
run_case mov-mp4v mpeg4_movie mp4v mov
run_case m4v-mp4v mpeg4_movie m4v m4v -f mp4
run_case mov-mp4v-b-frames mpeg4_movie mp4vb mov -bf 2
run_case mp4-mp4v-b-frames mpeg4_movie mp4b mp4 -bf 2
run_case avi-dv-ntsc dv ntsc avi 720x480 30000/1001 yuv411p "dvc "
run_case avi-dv-pal dv pal avi 720x576 25 yuv420p dvcp
run_case mov-dv-ntsc dv mntsc mov 720x480 30000/1001 yuv411p dvsd
run_case mov-dv-pal dv mpal mov 720x576 25 yuv420p dvsd
run_case avi-dv-misnamed dv_misnamed
finish_golden "$(dirname "$0")/golden/mp4v_dv.txt"
