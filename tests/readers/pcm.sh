# PCM beyond 8 and 16 bits at ordinary rates: 24-bit sound ('in24', 24-bit
# 'twos' and 'sowt', 24-bit and WAVE_FORMAT_EXTENSIBLE PCM in AVI files),
# version 1 and 2 sound descriptions, and rates of 65536 Hz and more, from
# ffmpeg and GStreamer, converted both ways. ffprobe, ffmpeg, mediainfo and
# GStreamer (where installed) must read the sound of the result as the
# source's: same samples, same rate, same size, and decoded alike.
. "$(dirname "$0")/lib/common.sh"

have_gst() { command -v gst-launch-1.0 >/dev/null && command -v gst-discoverer-1.0 >/dev/null; }

# MD5 of the decoded sound as 32-bit samples, which hold 24-bit ones whole.
pcm_md5() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f s32le - | md5sum | cut -d' ' -f1
}

gst_pcm_md5() {
  gst-launch-1.0 -q filesrc location="$1" ! decodebin ! audioconvert ! audio/x-raw,format=S32LE ! \
    fdsink fd=1 2>/dev/null | md5sum | cut -d' ' -f1
}

# judge_sound SRC DST RATE BITS CHANNELS: every reader takes DST's sound at
# RATE Hz, BITS bits and CHANNELS channels, and decodes SRC's samples.
judge_sound() {
  local src=$1 dst=$2 rate=$3 bits=$4 channels=$5 want got
  probe_clean "$dst"
  decodes_clean "$dst"
  want=$(pcm_md5 "$src")
  [ "$want" = "$(echo -n | md5sum | cut -d' ' -f1)" ] && { fail "no sound decoded from $(basename "$src")"; return; }
  [ "$(pcm_md5 "$dst")" = "$want" ] || fail "ffmpeg decodes other samples"
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,bits_per_sample,channels \
    -of csv=p=0 "$dst")
  [ "$got" = "$rate,$channels,$bits" ] || fail "ffprobe reads rate,channels,bits $got, wanted $rate,$channels,$bits"
  got=$(mediainfo --Inform='Audio;%SamplingRate%|%BitDepth%|%Channels%' "$dst")
  [ "$got" = "$rate|$bits|$channels" ] || fail "mediainfo reads $got, wanted $rate|$bits|$channels"
  if have_gst; then
    got=$(gst-discoverer-1.0 -v "$dst" 2>&1 | grep -m1 -o 'audio/x-raw, format=(string)[A-Z0-9]*.*')
    [[ "$got" == *"rate=(int)$rate"* && "$got" == *"channels=(int)$channels"* && "$got" == *"S${bits}"* ||
       "$got" == *"rate=(int)$rate"* && "$got" == *"channels=(int)$channels"* && "$bits" = 8 ]] ||
      fail "GStreamer reads $got"
    [ "$(gst_pcm_md5 "$dst")" = "$want" ] || fail "GStreamer decodes other samples"
  fi
}

# tone OUT SECONDS FFMPEG-ARGS...: a 440 Hz tone, encoded as the arguments say.
tone() {
  local out=$1 seconds=$2
  shift 2
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" "$@" -y "$out" ||
    { fail "ffmpeg could not make $(basename "$out")"; return 1; }
}

# ffmpeg_case NAME EXT RATE BITS CHANNELS FFMPEG-ARGS...: picture and tone
# into NAME.EXT, converted into the other format and judged.
ffmpeg_case() {
  local name=$1 ext=$2 rate=$3 bits=$4 channels=$5 other
  shift 5
  [ "$ext" = mov ] && other=avi || other=mov
  make_source "$WORK/$name.$ext" -map 0:v -map 1:a -c:v mjpeg "$@" || return
  convert "$WORK/$name.$ext" "$WORK/$name.$other" || return
  same_duration "$WORK/$name.$ext" "$WORK/$name.$other"
  same_video "$WORK/$name.$ext" "$WORK/$name.$other"
  judge_sound "$WORK/$name.$ext" "$WORK/$name.$other" "$rate" "$bits" "$channels"
}

# gst_case NAME MUX EXT FORMAT RATE OUT-RATE: 24-bit sound from GStreamer's
# muxer, converted and judged (OUT-RATE is the rate the result must carry).
gst_case() {
  local name=$1 mux=$2 ext=$3 format=$4 rate=$5 out_rate=$6 other
  if ! have_gst; then echo "  (GStreamer not installed: skipped)"; return; fi
  [ "$ext" = mov ] && other=avi || other=mov
  gst-launch-1.0 -q audiotestsrc num-buffers=20 ! "audio/x-raw,format=$format,rate=$rate,channels=2" ! \
    "$mux" ! filesink location="$WORK/$name.$ext" || { fail "GStreamer could not make $name.$ext"; return; }
  convert "$WORK/$name.$ext" "$WORK/$name.$other" || return
  judge_sound "$WORK/$name.$ext" "$WORK/$name.$other" "$out_rate" 24 2
}

# There and back: the samples and the rate survive both directions.
round_trip() {
  local name=$1 rate=$2 bits=$3
  shift 3
  make_source "$WORK/$name.avi" -map 0:v -map 1:a -c:v mjpeg "$@" || return
  convert "$WORK/$name.avi" "$WORK/$name.mov" || return
  convert "$WORK/$name.mov" "$WORK/$name-back.avi" || return
  same_video "$WORK/$name.avi" "$WORK/$name-back.avi"
  judge_sound "$WORK/$name.avi" "$WORK/$name-back.avi" "$rate" "$bits" 1
}

# refusal NAME EXT MESSAGE FFMPEG-ARGS...
refusal() {
  local name=$1 ext=$2 message=$3
  shift 3
  tone "$WORK/$name.$ext" 1 "$@" || return
  refuse "$WORK/$name.$ext" "$WORK/$name.out" "$message"
}

# Movies to AVI files.
run_case mov-in24-be ffmpeg_case in24be mov 48000 24 2 -c:a pcm_s24be -ar 48000 -ac 2
run_case mov-in24-enda-le ffmpeg_case in24le mov 48000 24 2 -c:a pcm_s24le -ar 48000 -ac 2
run_case mov-lpcm-v2-192k ffmpeg_case lpcm192 mov 192000 24 1 -c:a pcm_s24be -ar 192000
run_case mov-lpcm-v2-s16le-96k ffmpeg_case lpcm96 mov 96000 16 2 -c:a pcm_s16le -ar 96000 -ac 2
run_case mov-twos16-6-channels ffmpeg_case six mov 22050 16 6 -c:a pcm_s16be -ac 6
run_case mov-gst-sowt24 gst_case gsowt qtmux mov S24LE 48000 48000
run_case mov-gst-twos24 gst_case gtwos qtmux mov S24BE 48000 48000
# qtmux stores 192000 Hz as its low 16 bits (60928); the media time scale
# keeps the rate, which the AVI file carries.
run_case mov-gst-192k-cut-rate gst_case g192 qtmux mov S24LE 192000 192000
run_case refuse-mov-float-lpcm refusal f32lpcm mov "Floating-point sound ('lpcm', 32 bits) cannot be converted" \
  -c:a pcm_f32be -ar 96000
run_case refuse-mov-fl32 refusal fl32 mov "Floating-point sound ('fl32' or 'fl64') cannot be converted" -c:a pcm_f32be
run_case refuse-mov-in32 refusal in32 mov "Only 8-bit, 16-bit and 24-bit sound can be converted" -c:a pcm_s32be

# AVI files to movies.
run_case avi-extensible-s24 ffmpeg_case ext24 avi 48000 24 2 -c:a pcm_s24le -ar 48000 -ac 2
run_case avi-extensible-s24-192k ffmpeg_case ext192 avi 192000 24 1 -c:a pcm_s24le -ar 192000
run_case avi-s16-96k ffmpeg_case s16k96 avi 96000 16 1 -c:a pcm_s16le -ar 96000
run_case avi-u8-96k ffmpeg_case u8k96 avi 96000 8 1 -c:a pcm_u8 -ar 96000
run_case avi-gst-pcm24 gst_case gpcm24 avimux avi S24LE 48000 48000
run_case refuse-avi-extensible-float refusal f32 avi \
  "the WAVE_FORMAT_EXTENSIBLE subformat 00000003-0000-0010-8000-00aa00389b71 is not PCM" -c:a pcm_f32le
run_case refuse-avi-extensible-6-channels refusal six avi "The audio trak contains 6 channels" -c:a pcm_s24le -ac 6

run_case round-trip-s24 round_trip rt24 48000 24 -c:a pcm_s24le -ar 48000
run_case round-trip-s16-192k round_trip rt192 192000 16 -c:a pcm_s16le -ar 192000
finish
