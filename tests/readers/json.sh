#!/usr/bin/env bash
# What scripts read: info --json parses with Python's json and says what
# ffprobe says of the same file; --progress-json lines parse, climb to 100
# and end at the whole source; a batch's lines name their files.
. "$(dirname "$0")/lib/common.sh"
command -v python3 >/dev/null || { echo "missing python3 (./test.sh installs it)" >&2; exit 1; }

# py SCRIPT ARGS...: runs a check in Python; what it prints is the failure.
py() {
  local script=$1 out
  shift
  out=$(python3 -c "$script" "$@" 2>&1) || { fail "${out:-python3 failed}"; return 1; }
  [ -z "$out" ] || { fail "$out"; return 1; }
}

# Every line is one JSON object; per file the percentage never falls and
# stays within 0..100, bytes within the source, and the last line is "done"
# at 100 with every byte of the source read.
PROGRESS_CHECK='
import json, os, sys
path, batch = sys.argv[1], sys.argv[2] == "batch"
sizes = {f: os.path.getsize(f) for f in sys.argv[3:]}
runs = {}
results = []
for n, text in enumerate(open(path), 1):
    try:
        line = json.loads(text)
    except ValueError as e:
        sys.exit("line %d is no JSON (%s): %r" % (n, e, text))
    if "result" in line or "converted" in line:
        results.append(line)
        continue
    key = line.get("file") if batch else "-"
    if key is None:
        sys.exit("line %d names no file: %r" % (n, text))
    for field, kind in (("stage", str), ("status", str), ("bytes", int), ("total_bytes", int), ("percent", int)):
        if type(line.get(field)) is not kind:
            sys.exit("line %d: %s is no %s: %r" % (n, field, kind.__name__, text))
    run = runs.setdefault(key, [])
    if run and line["percent"] < run[-1]["percent"]:
        sys.exit("line %d: the percentage fell: %r" % (n, text))
    if not 0 <= line["percent"] <= 100 or not 0 <= line["bytes"] <= line["total_bytes"]:
        sys.exit("line %d out of range: %r" % (n, text))
    run.append(line)
for key, run in runs.items():
    size = sizes[key] if batch else list(sizes.values())[0]
    last = run[-1]
    if (last["stage"], last["percent"], last["bytes"], last["total_bytes"]) != ("done", 100, size, size):
        sys.exit("%s ends with %r, not done at 100 with %d bytes" % (key, last, size))
    if len(run) < 3:
        sys.exit("%s has only %d progress lines" % (key, len(run)))
    if [l for l in run[:-1] if l["stage"] == "done"]:
        sys.exit("%s is done before its last line" % key)
if batch:
    if sorted(runs) != sorted(sizes):
        sys.exit("lines for %s, not %s" % (sorted(runs), sorted(sizes)))
    summary = results[-1] if results else {}
    if summary != {"converted": len(sizes), "failed": 0, "stopped": 0, "not_started": 0}:
        sys.exit("summary %r" % summary)
    done = sorted(r["file"] for r in results[:-1] if r.get("result") == "converted")
    if done != sorted(sizes):
        sys.exit("results %r" % results[:-1])
elif results:
    sys.exit("a single conversion printed results: %r" % results)
'

# Our values against ffprobe's for each field both have: strings and counts
# exactly, durations and rates to a hundredth. Numbers must be JSON numbers.
INFO_CHECK='
import json, sys
ours, theirs = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
keys = {int(k): int(n) for k, n in (a.split("=") for a in sys.argv[4:])}
problems = []
def same(where, field, mine, probe, kind):
    if probe is None or probe == "N/A":
        return
    if kind == "str":
        ok = mine == probe
    elif type(mine) not in (int, float) or type(mine) is bool:
        ok = False
    elif kind == "int":
        ok = type(mine) is int and mine == int(probe)
    else:
        ok = abs(mine - float(probe)) < 0.01
    if not ok:
        problems.append("%s %s: ours %r, ffprobe %r" % (where, field, mine, probe))
f, g = ours["format"], theirs["format"]
same("format", "format_name", f["format_name"], g["format_name"], "str")
same("format", "nb_streams", f["nb_streams"], g["nb_streams"], "int")
same("format", "size", f["size"], g["size"], "int")
same("format", "duration", f["duration"], g.get("duration"), "float")
same("format", "filename", f["filename"], sys.argv[3], "str")
if len(ours["streams"]) != len(theirs["streams"]):
    problems.append("%d streams, ffprobe %d" % (len(ours["streams"]), len(theirs["streams"])))
for s, t in zip(ours["streams"], theirs["streams"]):
    where = "stream %d" % t["index"]
    for field, kind in (("index", "int"), ("codec_type", "str"), ("codec_tag_string", "str"), ("codec_tag", "str"),
                        ("width", "int"), ("height", "int"), ("r_frame_rate", "str"), ("nb_frames", "int"),
                        ("sample_rate", "int"), ("channels", "int"), ("bits_per_sample", "int"),
                        ("duration", "float")):
        if field in t and field not in s and not (field == "r_frame_rate" and t[field] == "0/0"):
            problems.append("%s lacks %s (ffprobe %r)" % (where, field, t[field]))
        elif field in s and not (field == "r_frame_rate" and t.get(field) == "0/0"):
            same(where, field, s[field], t.get(field), kind)
    if s["codec_type"] == "video":
        n, d = (int(x) for x in s["r_frame_rate"].split("/"))
        if abs(s["frame_rate"] - n / d) > 1e-6:
            problems.append("%s frame_rate %r is not %s" % (where, s["frame_rate"], s["r_frame_rate"]))
        if t["index"] in keys and s["nb_key_frames"] != keys[t["index"]]:
            problems.append("%s nb_key_frames %r, ffprobe counts %d" % (where, s["nb_key_frames"], keys[t["index"]]))
if type(ours.get("convertible")) is not bool:
    problems.append("convertible is %r" % ours.get("convertible"))
print("\n".join(problems))
'

# info_matches FILE: info --json against ffprobe for FILE, key frames
# counted from ffprobe's packets.
info_matches() {
  local file=$1 status=0 keys=() index
  "$VEVIREVI_CLI" info --json "$file" >"$WORK/ours.json" 2>"$WORK/ours.err" || status=$?
  [ $status -eq 0 ] || { fail "info exited $status: $(head -c 300 "$WORK/ours.err")"; return; }
  ffprobe -v error -show_format -show_streams -of json "$file" >"$WORK/theirs.json" || { fail "ffprobe failed"; return; }
  for index in $(ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 "$file"); do
    keys+=("$index=$(ffprobe -v error -select_streams "$index" -show_entries packet=flags -of csv=p=0 "$file" | grep -c K)")
  done
  py "$INFO_CHECK" "$WORK/ours.json" "$WORK/theirs.json" "$file" "${keys[@]}"
}

# info_case EXT FFMPEG-ARGS...: a source from ffmpeg, then what it converts to.
info_case() {
  local ext=$1 other
  shift
  other=$([ "$ext" = avi ] && echo mov || echo avi)
  make_source "$WORK/$CASE_NAME.$ext" "$@" || return
  info_matches "$WORK/$CASE_NAME.$ext"
  convert "$WORK/$CASE_NAME.$ext" "$WORK/$CASE_NAME.out.$other" || return
  info_matches "$WORK/$CASE_NAME.out.$other"
}

# Several sources make one document: an array in their order, a source that
# cannot be read in its place with the reason, and exit 1.
info_several() {
  local status=0
  make_source "$WORK/first.avi" -map 0:v -map 1:a -c:v cinepak -c:a pcm_u8 || return
  make_source "$WORK/third.mov" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le || return
  head -c 64 /dev/zero >"$WORK/second.avi"
  "$VEVIREVI_CLI" info --json "$WORK/first.avi" "$WORK/second.avi" "$WORK/third.mov" >"$WORK/ours.json" \
    2>"$WORK/ours.err" || status=$?
  [ $status -eq 1 ] || fail "info exited $status, not 1"
  py '
import json, sys
doc = json.load(open(sys.argv[1]))
names = [o["format"]["filename"] for o in doc]
if names != sys.argv[2:]:
    sys.exit("files %r" % names)
kinds = [(o["convertible"], o.get("error"), len(o["streams"])) for o in doc]
if kinds != [(True, None, 2), (False, "The file is neither an AVI file nor a QuickTime or MP4 movie", 0), (True, None, 2)]:
    sys.exit("entries %r" % kinds)
if doc[2]["format"]["format_name"] != "mov,mp4,m4a,3gp,3g2,mj2" or doc[0]["streams"][1]["sample_rate"] != 22050:
    sys.exit("values %r" % doc)
' "$WORK/ours.json" "$WORK/first.avi" "$WORK/second.avi" "$WORK/third.mov"
}

progress_single() {
  local src=$WORK/$CASE_NAME.src.$1 dst=$WORK/$CASE_NAME.$2 status=0
  shift 2
  make_source "$src" "$@" || return
  "$VEVIREVI_CLI" convert --progress-json "$src" "$dst" >"$WORK/progress.out" 2>"$WORK/progress.err" || status=$?
  [ $status -eq 0 ] || { fail "convert exited $status: $(head -c 300 "$WORK/progress.err")"; return; }
  [ -s "$WORK/progress.err" ] && fail "stderr: $(head -c 300 "$WORK/progress.err")"
  py "$PROGRESS_CHECK" "$WORK/progress.out" single "$src"
  probe_clean "$dst"
  no_work_files
}

progress_batch() {
  local dir=$WORK/batch-out status=0
  rm -rf "$dir" && mkdir -p "$dir"
  make_source "$WORK/one.avi" -map 0:v -map 1:a -c:v cinepak -c:a pcm_s16le || return
  make_source "$WORK/two.mov" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be || return
  make_source "$WORK/three.avi" -map 0:v -c:v msvideo1 || return
  "$VEVIREVI_CLI" convert --progress-json --jobs 2 "$WORK/one.avi" "$WORK/two.mov" "$WORK/three.avi" -o "$dir" \
    >"$WORK/progress.out" 2>"$WORK/progress.err" || status=$?
  [ $status -eq 0 ] || { fail "convert exited $status: $(head -c 300 "$WORK/progress.err")"; return; }
  py "$PROGRESS_CHECK" "$WORK/progress.out" batch "$WORK/one.avi" "$WORK/two.mov" "$WORK/three.avi"
  for out in one.mov two.avi three.mov; do probe_clean "$dir/$out"; done
  no_work_files
}

run_case info-cinepak-u8 info_case avi -map 0:v -map 1:a -c:v cinepak -c:a pcm_u8
run_case info-msvideo1-s16-stereo info_case avi -map 0:v -map 1:a -c:v msvideo1 -c:a pcm_s16le -ac 2
run_case info-mjpeg-video-only info_case avi -map 0:v -c:v mjpeg -g 5
run_case info-mov-mjpeg-s16 info_case mov -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le
run_case info-mov-cinepak-twos info_case mov -map 0:v -map 1:a -c:v cinepak -c:a pcm_s16be -r 25
run_case info-several info_several
run_case progress-avi-to-mov progress_single avi mov -map 0:v -map 1:a -c:v cinepak -c:a pcm_u8
run_case progress-mov-to-avi progress_single mov avi -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le
run_case progress-batch progress_batch
finish
