# Compressed sound from AVI files into movies, packet for packet: MP3 from
# ffmpeg and MEncoder, AAC, AC-3, A-law and mu-law from ffmpeg. Each movie
# must hold the AVI's sound packets unchanged, decode to the AVI's sound in
# ffmpeg and GStreamer, and read as the coding it is in ffprobe and
# mediainfo; one golden line per converted file. Sound that cannot be kept
# as it is stays refused.
. "$(dirname "$0")/lib/common.sh"

# Per sound packet: size and MD5, in stream order.
sound_packets() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}'
}

# same_sound_packets SRC DST: every packet of SRC's sound, in order, in DST.
same_sound_packets() {
  local a b
  a=$(sound_packets "$1")
  b=$(sound_packets "$2")
  if [ -z "$a" ]; then fail "no sound packets in $(basename "$1")"; return; fi
  [ "$a" = "$b" ] || fail "sound packets differ: $(diff <(echo "$a") <(echo "$b") | head -6 | tr '\n' ' ')"
}

# The sound's bytes as stored, whatever the packets.
sound_bytes() { ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -c copy -f data - | md5sum | cut -d' ' -f1; }

# sound_reads_as FILE CODEC TAG RATE CHANNELS MEDIAINFO-FORMAT: ffprobe and
# mediainfo name the coding and its rate and channels.
sound_reads_as() {
  local got
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,codec_tag_string,sample_rate,channels \
    -of csv=p=0 "$1" | head -1 | sed 's/,*$//')
  [ "$got" = "$2,$3,$4,$5" ] || fail "ffprobe reads codec,tag,rate,channels $got, wanted $2,$3,$4,$5"
  got=$(mediainfo --Inform='Audio;%Format%|%SamplingRate%|%Channels%' "$1")
  [ "$got" = "$6|$4|$5" ] || fail "mediainfo reads $got, wanted $6|$4|$5"
}

# GStreamer's decoders of these codings round otherwise than ffmpeg's: its
# judgement compares the movie's sound with its own decoding of the AVI.
gst_sound_md5() {
  timeout 120 gst-launch-1.0 -q filesrc location="$1" ! decodebin name=d \
    d. ! audioconvert dithering=none ! audio/x-raw,format=S32LE ! fdsink fd=1 \
    d. ! videoconvert ! fakesink 2>/dev/null | md5sum | cut -d' ' -f1
}
gst_judge_coded() {
  eval "$(declare -f pcm_md5 | sed '1s/pcm_md5/ffmpeg_pcm_md5/')"
  pcm_md5() { gst_sound_md5 "$1"; }
  gst_judge "$@"
  eval "$(declare -f ffmpeg_pcm_md5 | sed '1s/ffmpeg_pcm_md5/pcm_md5/')"
}

# The AVI's empty video chunks (frames its writer dropped) stay empty
# samples in the movie, which ffmpeg reads as empty packets: the frames
# with pictures must be the AVI's.
same_pictures() {
  local a b
  a=$(video_packets "$1" | grep -v '^0 ')
  b=$(video_packets "$2" | grep -v '^0 ')
  [ -n "$a" ] || { fail "no video packets in $(basename "$1")"; return; }
  [ "$a" = "$b" ] || fail "video packets differ: $(diff <(echo "$a") <(echo "$b") | head -6 | tr '\n' ' ')"
}

# judge_sound SRC DST CODEC TAG RATE CHANNELS MEDIAINFO-FORMAT
judge_sound() {
  local src=$1 dst=$2 top
  shift 2
  top=$(movie_top_atoms "$dst")
  [ "$top" = "mdat moov" ] || fail "top-level atoms: $top"
  mediainfo_reads "$dst" '^(MPEG-4|QuickTime)\|'
  probe_clean "$dst"
  decodes_clean "$dst"
  same_duration "$src" "$dst"
  same_pictures "$src" "$dst"
  same_audio "$src" "$dst" "in $(basename "$dst")"
  [ "$(sound_bytes "$src")" = "$(sound_bytes "$dst")" ] || fail "the sound's bytes differ"
  sound_reads_as "$dst" "$@"
  gst_judge_coded "$dst" "$src"
  golden_line mov "$dst"
}

# sound_case NAME CODEC TAG RATE CHANNELS MEDIAINFO-FORMAT FFMPEG-ARGS...:
# picture and tone into NAME.avi, converted into a movie and judged.
sound_case() {
  local name=$1 codec=$2 tag=$3 rate=$4 channels=$5 format=$6
  shift 6
  make_source "$WORK/$name.avi" -map 0:v -map 1:a -c:v mjpeg "$@" || return
  convert "$WORK/$name.avi" "$WORK/$name.mov" || return
  judge_sound "$WORK/$name.avi" "$WORK/$name.mov" "$codec" "$tag" "$rate" "$channels" "$format"
  [ "$tag" = alaw ] || [ "$tag" = ulaw ] || same_sound_packets "$WORK/$name.avi" "$WORK/$name.mov"
}


# mencoder_case NAME LAMEOPTS: MEncoder's MP3 (VBR in frames of 1152
# samples, or CBR that AVI times by bytes), converted and judged.
mencoder_case() {
  local name=$1 lame=$2
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=2 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:v mjpeg -c:a pcm_s16le -y "$WORK/$name-pcm.avi" ||
    { fail "ffmpeg could not make the PCM source"; return; }
  mencoder -really-quiet "$WORK/$name-pcm.avi" -ovc copy -oac mp3lame -lameopts "$lame" -o "$WORK/$name.avi" \
    >/dev/null 2>&1 || { fail "MEncoder could not make $name.avi"; return; }
  convert "$WORK/$name.avi" "$WORK/$name.mov" || return
  judge_sound "$WORK/$name.avi" "$WORK/$name.mov" mp3 .mp3 44100 1 "MPEG Audio"
  same_sound_packets "$WORK/$name.avi" "$WORK/$name.mov"
}

refusal() {
  local name=$1 message=$2
  shift 2
  make_source "$WORK/$name.avi" -map 0:v -map 1:a -c:v mjpeg "$@" || return
  refuse "$WORK/$name.avi" "$WORK/$name.mov" "$message"
}

run_case mp3-mpeg2 sound_case mp3 mp3 .mp3 22050 1 "MPEG Audio" -c:a libmp3lame
run_case mp3-mpeg1-stereo sound_case mp3s mp3 .mp3 44100 2 "MPEG Audio" -c:a libmp3lame -ar 44100 -ac 2
run_case aac sound_case aac aac mp4a 22050 1 AAC -c:a aac
run_case aac-stereo-48k sound_case aacs aac mp4a 48000 2 AAC -c:a aac -ar 48000 -ac 2
run_case ac3 sound_case ac3 ac3 ac-3 32000 1 AC-3 -c:a ac3
run_case ac3-5.1 sound_case ac351 ac3 ac-3 48000 6 AC-3 -c:a ac3 -ar 48000 -ac 6
run_case alaw sound_case alaw pcm_alaw alaw 22050 1 ADPCM -c:a pcm_alaw
run_case mulaw sound_case mulaw pcm_mulaw ulaw 22050 1 ADPCM -c:a pcm_mulaw
run_case mencoder-mp3-vbr mencoder_case menvbr vbr=3
run_case mencoder-mp3-cbr mencoder_case mencbr cbr:br=128
run_case refuse-adpcm refusal adpcm "MS ADPCM sound cannot be stored in a movie without recompression" -c:a adpcm_ms
finish_golden "$(dirname "$0")/golden/sound_a2m.txt"
