# Compressed sound from movies and MP4 files into AVI files: MP3, AAC and
# AC-3 a packet per chunk, A-law and mu-law as 8-bit samples, from ffmpeg
# and GStreamer. Each AVI file must read in ffprobe, ffmpeg, mediainfo and
# GStreamer with the source's video packets, every sound packet as stored
# and the sound they decode to. AVI files have no edit lists: the sound is
# judged against the source read with its edit list ignored (which skips the
# encoder's delay), as every packet is copied. Golden lines per case: the
# file's MD5, its video packets and sound, and the sound's header fields.
. "$(dirname "$0")/lib/common.sh"

# The source as read without its edit list.
NOEDIT=(-ignore_editlist 1)

# Per sound packet: size and MD5.
sound_packets() {
  ffmpeg -nostdin -v error "${@:2}" -i "$1" -map 0:a:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}'
}

sound_md5() {
  ffmpeg -nostdin -v error "${@:2}" -i "$1" -map 0:a:0 -f s32le - | md5sum | cut -d' ' -f1
}

gst_sound_md5() {
  timeout 120 gst-launch-1.0 -q filesrc location="$1" ! decodebin ! audioconvert dithering=none ! \
    audio/x-raw,format=S32LE ! fdsink fd=1 2>/dev/null | md5sum | cut -d' ' -f1
}

audio_field() {
  ffprobe -v error -select_streams a:0 -show_entries "stream=$2" -of default=nw=1:nk=1 "$1"
}

# judge_sound SRC AVI TAG FRAMING ES: AVI holds SRC's video and sound;
# ffprobe names the sound TAG; FRAMING is "packets" (every packet kept,
# GStreamer decodes what it decodes from the packets as an ES stream) or
# "bytes" (A-law and mu-law, whose chunks are the movie's).
judge_sound() {
  local src=$1 avi=$2 tag=$3 framing=$4 es=${5:-} top want got
  top=$(avi_top_chunks "$avi")
  [ "$top" = "AVI  hdrl movi idx1" ] || fail "top-level chunks: $top"
  probe_clean "$avi"
  decodes_clean "$avi"
  [ "$(stream_count "$src" v)" -gt 0 ] && same_video "$src" "$avi"
  got=$(audio_field "$avi" codec_tag_string)
  [ "$got" = "$tag" ] || fail "sound tag $got, wanted $tag"
  got=$(audio_field "$avi" sample_rate),$(audio_field "$avi" channels)
  want=$(audio_field "$src" sample_rate),$(audio_field "$src" channels)
  [ "$got" = "$want" ] || fail "rate,channels $got, the source has $want"
  if [ "$framing" = packets ]; then
    want=$(sound_packets "$src" "${NOEDIT[@]}")
    [ -n "$want" ] || fail "no sound packets in $(basename "$src")"
    [ "$(sound_packets "$avi")" = "$want" ] || fail "sound packets differ"
  fi
  want=$(sound_md5 "$src" "${NOEDIT[@]}")
  [ "$(sound_md5 "$avi")" = "$want" ] || fail "ffmpeg decodes other sound from $(basename "$avi")"
  # Within a packet of the stored sound, and a frame of the video.
  want=$(ffprobe -v error "${NOEDIT[@]}" -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$src")
  got=$(audio_field "$avi" duration)
  [ "$got" = N/A ] && got=$(duration_of "$avi")
  awk -v a="$want" -v b="$got" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(b > 0 && d <= 0.0667) }' ||
    fail "sound lasts $got s, the source's packets $want s"
  got=$(mediainfo --Inform='Audio;%Duration%' "$avi")
  [[ "$got" =~ ^[0-9.]+$ ]] || fail "mediainfo reads no sound duration: $got"
  # GStreamer: both streams found, no error, the sound decoded alike.
  got=$(timeout 120 gst-discoverer-1.0 "$avi" 2>&1)
  grep -q 'An error was encountered' <<<"$got" && fail "gst-discoverer: $(tail -2 <<<"$got" | tr '\n' ' ')"
  [ "$(grep -cE '^ +(audio|video) #' <<<"$got")" = "$(($(stream_count "$src" v) + $(stream_count "$src" a)))" ] ||
    fail "gst-discoverer: $(grep -E '#' <<<"$got" | tr '\n' ' ')"
  if [ -n "$es" ]; then
    ffmpeg -nostdin -v error "${NOEDIT[@]}" -i "$src" -map 0:a:0 -c copy -f "$es" -y "$WORK/stream.$es"
    want=$(gst_sound_md5 "$WORK/stream.$es")
  else
    want=$(sound_md5 "$src" "${NOEDIT[@]}")
  fi
  [ "$(gst_sound_md5 "$avi")" = "$want" ] || fail "GStreamer decodes other sound from $(basename "$avi")"
  local video=-
  [ "$(stream_count "$avi" v)" -gt 0 ] && video=$(video_packets "$avi" | md5sum | cut -c1-32)
  GOLDEN_LINES+=("$CASE_NAME avi file=$(md5sum <"$avi" | cut -c1-32) video=$video sound=$(sound_md5 "$avi")" \
    "$CASE_NAME strf $(ffprobe -v error -select_streams a:0 -show_entries \
      stream=codec_tag,sample_rate,channels,bits_per_sample,time_base,nb_frames -of csv=p=0 "$avi")")
}

# ffmpeg_sound NAME EXT TAG FRAMING ES FFMPEG-ARGS...: MJPEG and the sound
# the arguments make, in NAME.EXT, converted and judged. MP4 files hold the
# sound alone.
ffmpeg_sound() {
  local name=$1 ext=$2 tag=$3 framing=$4 es=$5 streams=(-map 0:v -map 1:a -c:v mjpeg)
  shift 5
  [ "$ext" = mp4 ] && streams=(-map 1:a)
  make_source "$WORK/$name.$ext" "${streams[@]}" "$@" || return
  convert "$WORK/$name.$ext" "$WORK/$name.avi" || return
  judge_sound "$WORK/$name.$ext" "$WORK/$name.avi" "$tag" "$framing" "$es"
}

# gst_sound NAME MUX EXT TAG FRAMING ES ENCODER...: GStreamer's muxer.
gst_sound() {
  local name=$1 mux=$2 ext=$3 tag=$4 framing=$5 es=$6
  shift 6
  gst-launch-1.0 -q videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=15/1 ! jpegenc ! \
    queue ! m. audiotestsrc num-buffers=20 samplesperbuffer=1102 ! audio/x-raw,rate=22050,channels=1 ! \
    audioconvert ! "$@" ! queue ! "$mux" name=m ! filesink location="$WORK/$name.$ext" ||
    { fail "GStreamer could not make $name.$ext"; return; }
  convert "$WORK/$name.$ext" "$WORK/$name.avi" || return
  judge_sound "$WORK/$name.$ext" "$WORK/$name.avi" "$tag" "$framing" "$es"
}

run_case mov_aac ffmpeg_sound mov_aac mov '[255][0][0][0]' packets adts -c:a aac
run_case mov_mp3 ffmpeg_sound mov_mp3 mov 'U[0][0][0]' packets mp3 -c:a libmp3lame
run_case mov_ac3 ffmpeg_sound mov_ac3 mov '[0] [0][0]' packets ac3 -c:a ac3
run_case mov_alaw ffmpeg_sound mov_alaw mov '[6][0][0][0]' bytes '' -c:a pcm_alaw
run_case mov_ulaw ffmpeg_sound mov_ulaw mov '[7][0][0][0]' bytes '' -c:a pcm_mulaw -ac 2
run_case mp4_aac ffmpeg_sound mp4_aac mp4 '[255][0][0][0]' packets adts -c:a aac -ar 44100
run_case mp4_mp3 ffmpeg_sound mp4_mp3 mp4 'U[0][0][0]' packets mp3 -c:a libmp3lame -ar 44100
run_case mp4_ac3 ffmpeg_sound mp4_ac3 mp4 '[0] [0][0]' packets ac3 -c:a ac3 -ar 48000
run_case gst_aac gst_sound gst_aac qtmux mov '[255][0][0][0]' packets adts avenc_aac '!' aacparse
run_case gst_mp3 gst_sound gst_mp3 qtmux mov 'U[0][0][0]' packets mp3 lamemp3enc '!' mpegaudioparse
run_case gst_alaw gst_sound gst_alaw qtmux mov '[6][0][0][0]' bytes '' alawenc

# Sound the AVI file cannot hold as it is stays refused before anything is
# written.
refused_ima4() {
  make_source "$WORK/ima4.mov" -map 0:v -map 1:a -c:v mjpeg -c:a adpcm_ima_qt || return
  refuse "$WORK/ima4.mov" "$WORK/ima4.avi" "IMA ADPCM sound cannot be stored in an AVI file without recompression"
  [ -e "$WORK/ima4.avi" ] && fail "a destination was left"
}
run_case refused_ima4 refused_ima4

finish_golden "$(dirname "$0")/golden/sound_m2a.txt"
