# PCM beyond 8 and 16 bits at ordinary rates: 24-bit sound ('in24', 24-bit
# 'twos' and 'sowt', 24-bit and WAVE_FORMAT_EXTENSIBLE PCM in AVI files),
# version 1 and 2 sound descriptions, and rates of 65536 Hz and more, from
# ffmpeg and GStreamer, converted both ways. ffprobe, ffmpeg, mediainfo and
# GStreamer must read the sound of the result as the source's: same samples,
# same rate, same size, decoded alike; one golden line per converted file.
. "$(dirname "$0")/lib/common.sh"

# For a file of sound only (gst_judge decodes the others).
gst_pcm_md5() {
  timeout 120 gst-launch-1.0 -q filesrc location="$1" ! decodebin ! audioconvert dithering=none ! \
    audio/x-raw,format=S32LE ! fdsink fd=1 2>/dev/null | md5sum | cut -d' ' -f1
}

# same_pcm SRC DST RATE BITS CHANNELS: every reader takes DST's sound at
# RATE Hz, BITS bits and CHANNELS channels, and ffmpeg decodes SRC's samples
# whole (gst_judge checks GStreamer's).
same_pcm() {
  local src=$1 dst=$2 rate=$3 bits=$4 channels=$5 want got
  want=$(pcm_md5 "$src")
  [ "$want" = "$(echo -n | md5sum | cut -d' ' -f1)" ] && { fail "no sound decoded from $(basename "$src")"; return; }
  [ "$(pcm_md5 "$dst")" = "$want" ] || fail "ffmpeg decodes other samples from $(basename "$dst")"
  # ffmpeg holds a movie's constant sample size against the sample frame.
  got=$(ffmpeg -nostdin -v warning -i "$dst" -map 0:a:0 -f null - 2>&1 | grep -i 'sample size')
  [ -z "$got" ] || fail "ffmpeg reads $(basename "$dst") with: $got"
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bits_per_sample \
    -of csv=p=0 "$dst")
  [ "$got" = "$rate,$channels,$bits" ] || fail "ffprobe reads rate,channels,bits $got, wanted $rate,$channels,$bits"
  got=$(mediainfo --Inform='Audio;%SamplingRate%|%BitDepth%|%Channels%' "$dst")
  [ "$got" = "$rate|$bits|$channels" ] || fail "mediainfo reads $got, wanted $rate|$bits|$channels"
  got=$(timeout 60 gst-discoverer-1.0 -v "$dst" 2>&1 | grep -m1 -o 'audio/x-raw, format=(string)[A-Z0-9]*.*')
  [[ "$got" == *"rate=(int)$rate"* && "$got" == *"channels=(int)$channels"* &&
     ( "$got" == *"format=(string)S${bits}"* || "$bits" = 8 ) ]] || fail "GStreamer reads $got"
}

# judge_pcm SRC DST RATE BITS CHANNELS: the whole judgement, the sound's
# samples and layout, and the golden line.
judge_pcm() {
  judge "$1" "$2"
  same_pcm "$@"
  golden_line "${2##*.}" "$2"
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
  judge_pcm "$WORK/$name.$ext" "$WORK/$name.$other" "$rate" "$bits" "$channels"
}

# gst_case NAME MUX EXT FORMAT: 24-bit stereo at 48 kHz from GStreamer's
# muxer, converted and judged.
gst_case() {
  local name=$1 mux=$2 ext=$3 format=$4 other
  [ "$ext" = mov ] && other=avi || other=mov
  gst-launch-1.0 -q audiotestsrc num-buffers=20 ! "audio/x-raw,format=$format,rate=48000,channels=2" ! \
    "$mux" ! filesink location="$WORK/$name.$ext" || { fail "GStreamer could not make $name.$ext"; return; }
  convert "$WORK/$name.$ext" "$WORK/$name.$other" || return
  judge_pcm "$WORK/$name.$ext" "$WORK/$name.$other" 48000 24 2
}

# qtmux stores 192000 Hz as its low 16 bits (60928, so that every reader
# plays the source three times too slow) and keeps the whole rate as the
# media time scale; the AVI file carries 192000 Hz and the same samples.
gst_cut_rate() {
  gst-launch-1.0 -q audiotestsrc num-buffers=20 ! "audio/x-raw,format=S24LE,rate=192000,channels=2" ! \
    qtmux ! filesink location="$WORK/g192.mov" || { fail "GStreamer could not make g192.mov"; return; }
  convert "$WORK/g192.mov" "$WORK/g192.avi" || return
  probe_clean "$WORK/g192.avi"
  decodes_clean "$WORK/g192.avi"
  same_pcm "$WORK/g192.mov" "$WORK/g192.avi" 192000 24 2
  [ "$(gst_pcm_md5 "$WORK/g192.avi")" = "$(pcm_md5 "$WORK/g192.mov")" ] || fail "GStreamer decodes other samples"
  golden_line avi "$WORK/g192.avi"
}

# There and back: the samples and the rate survive both directions.
round_trip() {
  local name=$1 rate=$2 bits=$3
  shift 3
  make_source "$WORK/$name.avi" -map 0:v -map 1:a -c:v mjpeg "$@" || return
  convert "$WORK/$name.avi" "$WORK/$name.mov" || return
  convert "$WORK/$name.mov" "$WORK/$name-back.avi" || return
  same_pcm "$WORK/$name.avi" "$WORK/$name.mov" "$rate" "$bits" 1
  judge_pcm "$WORK/$name.avi" "$WORK/$name-back.avi" "$rate" "$bits" 1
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
run_case mov-gst-sowt24 gst_case gsowt qtmux mov S24LE
run_case mov-gst-twos24 gst_case gtwos qtmux mov S24BE
run_case mov-gst-192k-cut-rate gst_cut_rate
run_case refuse-mov-float-lpcm refusal f32lpcm mov "Floating-point sound ('lpcm', 32 bits) cannot be converted" \
  -c:a pcm_f32be -ar 96000
run_case refuse-mov-in32 refusal in32 mov "Only 8-bit, 16-bit and 24-bit sound can be converted" -c:a pcm_s32be

# AVI files to movies.
run_case avi-extensible-s24 ffmpeg_case ext24 avi 48000 24 2 -c:a pcm_s24le -ar 48000 -ac 2
run_case avi-extensible-s24-192k ffmpeg_case ext192 avi 192000 24 1 -c:a pcm_s24le -ar 192000
run_case avi-s16-96k ffmpeg_case s16k96 avi 96000 16 1 -c:a pcm_s16le -ar 96000
run_case avi-u8-96k ffmpeg_case u8k96 avi 96000 8 1 -c:a pcm_u8 -ar 96000
run_case avi-gst-pcm24 gst_case gpcm24 avimux avi S24LE
run_case refuse-avi-extensible-float refusal f32 avi \
  "the WAVE_FORMAT_EXTENSIBLE subformat 00000003-0000-0010-8000-00aa00389b71 is not PCM" -c:a pcm_f32le
run_case refuse-avi-extensible-6-channels refusal six avi "The audio trak contains 6 channels" -c:a pcm_s24le -ac 6

run_case round-trip-s24 round_trip rt24 48000 24 -c:a pcm_s24le -ar 48000
run_case round-trip-s16-192k round_trip rt192 192000 16 -c:a pcm_s16le -ar 192000
finish_golden "$(dirname "$0")/golden/pcm.txt"
