#!/usr/bin/env bash
# What a user gets from `cmake --install` and from the Debian package: every
# file in place and nothing else, manual pages that render cleanly, a bash
# completion that knows every command and option the CLI's --help names, and
# a package that installs into an empty root and whose programs run there.
set -uo pipefail

: "${VEVIREVI_BUILD_DIR:?set by ctest}" "${VEVIREVI_MAKE_CLIP:?set by ctest}"
GUI=${VEVIREVI_GUI:-0}
ICON_SIZES=${VEVIREVI_ICON_SIZES:-}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vevirevi-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export TMP=$WORK/tmp TEMP=$WORK/tmp TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

FAILED=()
CASE=
CASE_OK=1
fail() {
  echo "  FAIL [$CASE]: $*"
  CASE_OK=0
}
run_case() {
  CASE=$1
  shift
  CASE_OK=1
  echo "--- $CASE"
  "$@"
  [ $CASE_OK -eq 1 ] || FAILED+=("$CASE")
}

# The files under the prefix, one per line, sorted.
expected_files() {
  {
    echo bin/vevirevi-cli
    echo share/bash-completion/completions/vevirevi-cli
    echo share/man/man1/vevirevi-cli.1.gz
    if [ "$GUI" = 1 ]; then
      echo bin/vevirevi
      echo share/applications/vevirevi.desktop
      echo share/icons/hicolor/scalable/apps/vevirevi.svg
      echo share/man/man1/vevirevi.1.gz
      for size in $ICON_SIZES; do echo "share/icons/hicolor/${size}x${size}/apps/vevirevi.png"; done
    fi
  } | LC_ALL=C sort
}

# check_tree ROOT: ROOT/usr holds exactly the expected files.
check_tree() {
  local root=$1 listed
  listed=$(cd "$root/usr" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$listed" != "$(expected_files)" ]; then
    fail "installed files differ from the expected ones:"
    diff <(expected_files) <(echo "$listed") | sed 's/^/    /'
  fi
  [ -x "$root/usr/bin/vevirevi-cli" ] || fail "vevirevi-cli is not executable"
}

STAGE=$WORK/stage
case_install() {
  if ! DESTDIR=$STAGE cmake --install "$VEVIREVI_BUILD_DIR" --prefix /usr >"$WORK/install.log" 2>&1; then
    fail "cmake --install failed: $(tail -3 "$WORK/install.log")"
    return
  fi
  check_tree "$STAGE"
}

# The menu entry names a program and an icon that are installed with it.
case_desktop_entry() {
  [ "$GUI" = 1 ] || { echo "  (no desktop program built)"; return; }
  local entry=$STAGE/usr/share/applications/vevirevi.desktop
  if command -v desktop-file-validate >/dev/null; then
    local verdict
    verdict=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $verdict"
    [ -z "$verdict" ] || fail "desktop-file-validate: $verdict"
  else
    echo "  (desktop-file-validate not installed: ./test.sh installs it)"
  fi
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$STAGE/usr/bin/$exec" ] || fail "Exec=$exec is not an installed program"
  [ -f "$STAGE/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no scalable icon"
  local size png dims
  for size in $ICON_SIZES; do
    png=$STAGE/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    # Width and height from the PNG header, big-endian at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "$icon.png in ${size}x${size} is $dims"
  done
}

# Every page renders without a warning, with the sections a reader looks
# for and the version the programs report.
case_manual_pages() {
  local version page name text warnings section
  version=$("$STAGE/usr/bin/vevirevi-cli" --version | awk '{print $2}')
  for page in "$STAGE"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    warnings=$(zcat "$page" | groff -ww -z -man -Tutf8 2>&1)
    [ -z "$warnings" ] || fail "$name.1: groff warns: $warnings"
    text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$WORK/man.err")
    [ -s "$WORK/man.err" ] && fail "$name.1: man -l warns: $(cat "$WORK/man.err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES "SEE ALSO"; do
      grep -qx "$section" <<<"$text" || fail "$name.1 has no $section section"
    done
    grep -qE "^ *$name +- " <<<"$text" || fail "$name.1: NAME does not start with '$name - '"
    grep -qF "Vevirevi $version" <<<"$text" || fail "$name.1 does not carry version $version"
  done
}

# help_options CLI: "SCOPE OPTION" per option named in --help, SCOPE being
# convert, info or all (from the "(convert)" or "(info)" before its text).
help_options() {
  "$1" --help | awk '
    /^  -/ {
      line = substr($0, 3)
      split(line, parts, /  +/)
      scope = "all"
      if (line ~ /\(convert[ )]/) scope = "convert"
      if (line ~ /\(info\)/) scope = "info"
      n = split(parts[1], words, /[ ,|]+/)
      for (i = 1; i <= n; i++)
        if (words[i] ~ /^-/) { sub(/=.*/, "", words[i]); print scope, words[i] }
    }'
}

# help_commands CLI: the first word of each line under "Commands:".
help_commands() {
  "$1" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }'
}

# complete_words WORD...: what the installed completion offers for the last word.
complete_words() {
  bash --norc --noprofile -c '
    . "$0" || exit 1
    complete -p vevirevi-cli >/dev/null || exit 1
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _vevirevi_cli vevirevi-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' \
    "$STAGE/usr/share/bash-completion/completions/vevirevi-cli" vevirevi-cli "$@"
}

# The manual page and the completion name every command and option of the
# CLI, each where it belongs.
case_cli_coverage() {
  local cli=$STAGE/usr/bin/vevirevi-cli
  local page=$WORK/vevirevi-cli.1
  zcat "$STAGE/usr/share/man/man1/vevirevi-cli.1.gz" >"$page"
  local commands options
  commands=$(help_commands "$cli")
  options=$(help_options "$cli")
  [ -n "$commands" ] && [ -n "$options" ] || { fail "cannot read the commands and options from --help"; return; }

  local offered command
  offered=$(complete_words "") || { fail "the completion script does not load"; return; }
  for command in $commands; do
    grep -qx "$command" <<<"$offered" || fail "completion does not offer the command $command"
    grep -qE "^\.BI? $command( |$)" "$page" || fail "vevirevi-cli.1 does not describe the command $command"
  done
  [ "$(complete_words co)" = convert ] || fail "'co' does not complete to convert"

  local scope option escaped
  local convert_offers info_offers
  convert_offers=$(complete_words convert -)
  info_offers=$(complete_words info -)
  while read -r scope option; do
    escaped=${option//-/\\-}
    grep -qF -- "$escaped" "$page" || fail "vevirevi-cli.1 does not describe $option"
    case $scope in
      convert | all) grep -qx -- "$option" <<<"$convert_offers" || fail "completion after convert lacks $option" ;;
    esac
    case $scope in
      info | all) grep -qx -- "$option" <<<"$info_offers" || fail "completion after info lacks $option" ;;
    esac
    [ "$scope" = convert ] && grep -qx -- "$option" <<<"$info_offers" && fail "completion offers $option after info"
    [ "$scope" = info ] && grep -qx -- "$option" <<<"$convert_offers" && fail "completion offers $option after convert"
  done <<<"$options"
  # After "--" only file names follow.
  [ -z "$(complete_words info -- -)" ] || fail "completion offers options after --"
}

PACKAGE=
case_package() {
  if ! cpack -G DEB --config "$VEVIREVI_BUILD_DIR/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1; then
    fail "cpack -G DEB failed: $(tail -5 "$WORK/cpack.log")"
    return
  fi
  PACKAGE=$(ls "$WORK"/pkg/*.deb 2>/dev/null | head -1)
  [ -n "$PACKAGE" ] || { fail "cpack made no .deb"; return; }
  local version field
  version=$("$STAGE/usr/bin/vevirevi-cli" --version | awk '{print $2}')
  [ "$(dpkg-deb -f "$PACKAGE" Package)" = vevirevi ] || fail "Package is not vevirevi"
  [ "$(dpkg-deb -f "$PACKAGE" Version)" = "$version" ] || fail "Version is not $version"
  [ "$(dpkg-deb -f "$PACKAGE" Section)" = video ] || fail "Section is not video"
  for field in Maintainer Description; do
    [ -n "$(dpkg-deb -f "$PACKAGE" $field)" ] || fail "no $field field"
  done
  local depends
  depends=$(dpkg-deb -f "$PACKAGE" Depends)
  for field in libc6 libstdc++6; do
    grep -qxF "$field" <<<"$(tr ',' '\n' <<<"$depends" | awk '{print $1}')" || fail "Depends lacks $field: $depends"
  done
  if [ "$GUI" = 1 ]; then
    grep -q libqt6widgets6 <<<"$depends" || fail "Depends lacks libqt6widgets6: $depends"
  fi
  # Files belong to root, whoever built the package.
  local owners
  owners=$(dpkg-deb -c "$PACKAGE" | awk '{print $2}' | sort -u)
  [ "$owners" = root/root ] || fail "package files are owned by $owners"
}

# The dependencies resolve on this machine, and the package installs into an
# empty root, where its programs run.
case_fresh_root() {
  [ -n "$PACKAGE" ] || { fail "no package to install"; return; }
  if command -v apt-get >/dev/null; then
    apt-get install --simulate "$PACKAGE" >"$WORK/apt.log" 2>&1 ||
      fail "apt-get cannot install it: $(tail -5 "$WORK/apt.log")"
    grep -q '^Inst vevirevi ' "$WORK/apt.log" || fail "apt-get would not install vevirevi: $(tail -5 "$WORK/apt.log")"
  fi

  local root=$WORK/fresh
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : >"$root/var/lib/dpkg/status"
  local force=--force-depends
  [ "$(id -u)" -eq 0 ] || force=$force,not-root
  if ! dpkg --root="$root" --log=/dev/null $force -i "$PACKAGE" >"$WORK/dpkg.log" 2>&1; then
    fail "dpkg -i into an empty root failed: $(tail -5 "$WORK/dpkg.log")"
    return
  fi
  grep -qx 'Status: install ok installed' <<<"$(dpkg --root="$root" -s vevirevi 2>/dev/null)" ||
    fail "dpkg does not list vevirevi as installed"
  check_tree "$root"

  local version
  version=$(dpkg-deb -f "$PACKAGE" Version)
  [ "$("$root/usr/bin/vevirevi-cli" --version)" = "vevirevi-cli $version" ] || fail "vevirevi-cli --version is not 'vevirevi-cli $version'"
  if [ "$GUI" = 1 ]; then
    # No display: --version must not need one.
    local out
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vevirevi" --version 2>&1)
    [ "$out" = "vevirevi $version" ] || fail "vevirevi --version printed '$out'"
  fi

  local cli=$root/usr/bin/vevirevi-cli
  "$VEVIREVI_MAKE_CLIP" "$WORK/clip.avi" --frames 6 >/dev/null || { fail "cannot make a sample clip"; return; }
  "$cli" convert "$WORK/clip.avi" "$WORK/clip.mov" >"$WORK/convert.log" 2>&1 || fail "convert to a movie failed: $(cat "$WORK/convert.log")"
  "$cli" convert "$WORK/clip.mov" "$WORK/back.avi" >"$WORK/convert.log" 2>&1 || fail "convert back failed: $(cat "$WORK/convert.log")"
  # Back as it came, but for the name.
  local before after
  before=$("$cli" info "$WORK/clip.avi" | grep -v '^File:')
  after=$("$cli" info "$WORK/back.avi" | grep -v '^File:')
  [ -n "$before" ] && [ "$before" = "$after" ] || fail "the round trip changed the file's values: '$before' / '$after'"
}

run_case install case_install
run_case desktop_entry case_desktop_entry
run_case manual_pages case_manual_pages
run_case cli_coverage case_cli_coverage
run_case package case_package
run_case fresh_root case_fresh_root

echo
echo "failed: ${#FAILED[@]} ${FAILED[*]}"
[ ${#FAILED[@]} -eq 0 ]
