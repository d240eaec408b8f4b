# Frames large enough for the kernel's copy, beside sound that is changed
# on the way (16-bit and 24-bit byte order, 8-bit sign) and sound that is
# not (8-bit unsigned), both ways; the same with the source in RAM and the
# destination on disk, and with both in RAM, where the kernel copies the
# frames. Every reader must see the source's frames and sound.
. "$(dirname "$0")/lib/common.sh"

# 160 x 120 RGB frames (57,600 bytes) and the sound as asked.
avi_to_movie() {
  local audio=$1 dir=${2:-$WORK} src dst
  src=$dir/fc-$audio.avi
  dst=$WORK/fc-$audio.mov
  make_source "$src" -map 0 -map 1 -c:v rawvideo -pix_fmt bgr24 -c:a "$audio" || return
  convert "$src" "$dst" || return
  judge "$src" "$dst" allkey
  # The golden lines are the disk cases'; the RAM cases must read alike.
  [ "$dir" = "$WORK" ] && golden_line mov "$dst"
  # And back: the movie's frames go to the kernel again.
  convert "$dst" "$WORK/fc-$audio-back.avi" || return
  judge "$dst" "$WORK/fc-$audio-back.avi" allkey
  [ "$dir" = "$WORK" ] && golden_line avi "$WORK/fc-$audio-back.avi"
  rm -f "$src"
}

movie_to_avi() {
  local audio=$1 dir=${2:-$WORK} src dst
  src=$dir/fc-$audio.mov
  dst=$WORK/fc-$audio.avi
  make_source "$src" -map 0 -map 1 -c:v rawvideo -pix_fmt rgb24 -c:a "$audio" || return
  convert "$src" "$dst" || return
  judge "$src" "$dst" allkey
  [ "$dir" = "$WORK" ] && golden_line avi "$dst"
  rm -f "$src"
}

for audio in pcm_s16le pcm_u8; do run_case "avi-$audio" avi_to_movie "$audio"; done
for audio in pcm_s16be pcm_s24be pcm_s8 pcm_u8; do run_case "mov-$audio" movie_to_avi "$audio"; done

# A source in RAM, a destination on disk.
ram=/dev/shm
if [ -d "$ram" ] && [ -w "$ram" ] && [ "$(stat -c %d "$ram")" != "$(stat -c %d "$WORK")" ]; then
  ramdir=$(mktemp -d "$ram/vevirevi-fastcopy.XXXXXX")
  mkdir -p "$ramdir/src"
  trap 'rm -rf "$WORK" "$ramdir"' EXIT
  run_case "ram-avi-pcm_s16le" avi_to_movie pcm_s16le "$ramdir"
  run_case "ram-mov-pcm_s16be" movie_to_avi pcm_s16be "$ramdir"
  # Both in RAM.
  WORK_ON_DISK=$WORK
  WORK=$ramdir
  run_case "ram-both-avi-pcm_s16le" avi_to_movie pcm_s16le "$ramdir/src"
  run_case "ram-both-mov-pcm_s24be" movie_to_avi pcm_s24be "$ramdir/src"
  WORK=$WORK_ON_DISK
else
  KNOWN_LIMITS+=("no RAM filesystem apart from the work directory: the copy across filesystems is not tried")
fi

finish_golden "$(dirname "$0")/golden/fast_copy.txt"
