#!/usr/bin/env bash
# What scripts read: --progress-json lines parse with Python's json, climb
# to 100 and end at the whole source; a batch's lines name their files.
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

run_case progress-avi-to-mov progress_single avi mov -map 0:v -map 1:a -c:v cinepak -c:a pcm_u8
run_case progress-mov-to-avi progress_single mov avi -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le
run_case progress-batch progress_batch
finish
