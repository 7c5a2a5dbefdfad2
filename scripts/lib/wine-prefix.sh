#!/bin/bash
# Runs Windows test programs under Wine in a throwaway prefix.
#
#   wine-prefix.sh PREFIX setup [wow64] [short-temp]
#       new prefix (with wow64: one that must have 32-bit Windows, SysWOW64)
#       and one persistent wineserver. An earlier prefix at PREFIX is
#       replaced only if setup made it; anything else there is refused. With
#       short-temp, TEMP and TMP name a folder in its 8.3 form, as on
#       hosted Windows runners (C:\Users\RUNNER~1\...), where Wine's own
#       default is a long path.
#       With KESTRIN_WINE_TEMPLATES naming a folder, the prefix is a copy of
#       the template there of its kind (64-bit or WoW64; TEMP short or not),
#       which the first setup of that kind makes: so each kind is made once
#       per run of scripts/test, and every prefix starts in the same state.
#       The folder must be this user's, with the marker that scripts/test
#       puts in it (.kestrin-wine-templates, also this user's): a variable
#       that a wrapper left naming another folder is refused, not used.
#   wine-prefix.sh PREFIX run PROGRAM [ARG...]   run PROGRAM under a pseudo-terminal,
#                                             so that it has a Wine console
#   wine-prefix.sh PREFIX teardown            stop that wineserver, and delete
#                                             the prefix if setup made it (and
#                                             what a stopped deletion left)
# shellcheck source=scripts/lib/prelude.sh
source "$(dirname "$0")/prelude.sh"

[ $# -ge 2 ] || usage_error "$0 PREFIX setup|run|teardown ..."
prefix=$(from_caller "$1")  # Wine wants an absolute path
marker=.kestrin-wine-prefix  # in every prefix that setup made
action=$2
shift 2

# shellcheck source=scripts/lib/wine.sh
source "$script_dir/wine.sh"
# shellcheck source=scripts/lib/owned.sh
source "$script_dir/owned.sh"
use_wine_prefix "$prefix"

# made_here: the prefix at PREFIX is one that setup made: its folder and
# marker are this user's own.
made_here() { own_folder_with_own_file "$prefix" "$marker"; }

# remove_prefix: stops the prefix's wineserver and deletes the prefix, moved
# aside first in one rename: a removal that is itself stopped (rm may take
# the marker first) leaves PREFIX.removing, which the next setup or teardown
# removes (remove_aside), never a prefix without its marker that every
# later setup would refuse.
aside=$prefix.removing
remove_prefix() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  remove_aside
  mv -T -- "$prefix" "$aside"
  remove_aside
}
# remove_aside: PREFIX.removing, if it is a folder of this user's.
remove_aside() {
  if [ -d "$aside" ] && [ ! -L "$aside" ] && [ -O "$aside" ]; then
    rm -rf --one-file-system -- "$aside"
  fi
}

# fill_prefix [wow64]: makes the Wine prefix at $WINEPREFIX (with wow64: one
# that must have 32-bit Windows, SysWOW64), and, with $short_temp set, its
# TEMP and TMP in 8.3 form. Its wineserver has ended when it returns.
fill_prefix() {
  make_wine_prefix "$WINEPREFIX.log"
  [ -f "$WINEPREFIX/drive_c/windows/system32/shutdown.exe" ] ||
    fail "no system32 in $WINEPREFIX" "see $WINEPREFIX.log"
  if [ "${1:-}" = wow64 ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/shutdown.exe" ]; then
    fail "no 32-bit Windows (SysWOW64) in $WINEPREFIX" "install wine32 (see $WINEPREFIX.log)"
  fi
  if [ -n "$short_temp" ]; then
    local long='C:\Temporary Files of the Tests' short variable
    local folder=$WINEPREFIX/drive_c/${long#C:\\}
    mkdir -p "$folder"
    # Wine's cmd gives the 8.3 form of a path's folders, never of its last
    # part (%~s of the folder is its long name): a batch file in the folder
    # prints its own drive and folder (%~dps0), as C:\TEMP~ABC\.
    printf '@echo %%~dps0\r\n' >"$folder/short.cmd"
    short=$("$wine" cmd /c "$long\\short.cmd" | tr -d '\r')
    rm -- "$folder/short.cmd"
    short=${short%\\}
    case $short in
      *~*) ;;
      *) fail "no 8.3 form of $long in $WINEPREFIX: '$short'" "see $WINEPREFIX.log" ;;
    esac
    for variable in TEMP TMP; do
      "$wine" reg add 'HKCU\Environment' /v "$variable" /d "$short" /f >/dev/null
    done
    "$wineserver" -w
  fi
}

# template_of_kind [wow64]: the template in $KESTRIN_WINE_TEMPLATES of this
# setup's kind, made (under a lock, whole or not at all) if it is not there.
# Run as $(...), which inherits errexit: a fill that fails ends it, and the
# setup, with no template.
template_of_kind() {
  local kind=${1:-win64}${short_temp:+-short-temp}
  local templates=$KESTRIN_WINE_TEMPLATES
  local template=$templates/$kind
  own_folder_with_own_file "$templates" .kestrin-wine-templates ||
    fail "KESTRIN_WINE_TEMPLATES names $templates, which is not a folder of templates of this user's (no .kestrin-wine-templates of this user's in it); not touching it" \
      "unset it, or let scripts/test make the folder"
  exec {lock}>>"$templates/$kind.lock"
  flock -w 900 "$lock" ||
    fail "the template $template was not made within 15 minutes" "see whether another run still makes it"
  if [ ! -d "$template" ]; then
    staged=$template.new
    rm -rf --one-file-system -- "$staged"
    # What a fill that fails leaves goes with this subshell, its wineserver
    # first: only a whole template is ever moved into place.
    # shellcheck disable=SC2016  # read as the subshell ends
    trap 'WINEPREFIX=$staged "$wineserver" -k 2>/dev/null || true
      rm -rf --one-file-system -- "$staged"
      echo "$script_name: the template ${staged%.new} could not be made; see $staged.log" >&2' EXIT
    mkdir -p "$staged"
    (use_wine_prefix "$staged"; fill_prefix "${1:-}") >&2
    mv -- "$staged" "$template"
    trap - EXIT
  fi
  exec {lock}>&-
  echo "$template"
}

windows_path() {  # the Z: drive of a new prefix is the Unix root
  local path
  path=$(realpath "$1")
  printf 'Z:%s' "${path//\//\\}"
}

case $action in
  setup)
    wow64='' short_temp=''
    for word in "$@"; do
      case $word in
        wow64) wow64=wow64 ;;
        short-temp) short_temp=yes ;;
        *) usage_error "$0 PREFIX setup [wow64] [short-temp]" "no word $word" ;;
      esac
    done
    # Only a prefix this script made (its marker) is stopped and deleted;
    # anything else at that path is somebody's, and is not touched at all
    # (even wineserver -k leaves a file in the folder it is pointed at).
    if [ -e "$prefix" ]; then
      made_here ||
        fail "$prefix exists and is not a prefix made here (no $marker of this user's in it); not touching it" \
          "if it is a throwaway prefix of an older checkout, delete it yourself"
      remove_prefix
    fi
    remove_aside
    # The marker first: a setup that fails half-way leaves a prefix that
    # the teardown and the next setup know as made here.
    mkdir -p "$prefix"
    : >"$prefix/$marker"
    if [ -n "${KESTRIN_WINE_TEMPLATES:-}" ]; then
      template=$(template_of_kind "$wow64")
      cp -a -- "$template/." "$prefix/"
    else
      fill_prefix "$wow64"
    fi
    # One wineserver for the whole run; the teardown stops it.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    echo "Wine prefix ready: $prefix"
    ;;
  run)
    program=$1
    shift
    cd "$caller"  # the program runs in the folder it was started from
    export KESTRIN_EXE=${KESTRIN_EXE:+$(windows_path "$KESTRIN_EXE")}
    # Wine gives a program a console only under a terminal. The program's
    # own output goes to a file, not through Wine's terminal rendering, and
    # is shown once it has ended.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    log=$work/output
    # script's standard input is a FIFO that this shell holds open: at end
    # of input script would send an end-of-file byte into the terminal,
    # where Wine's console would turn it into a stray key press.
    mkfifo "$work/input"
    exec 3<>"$work/input"
    command=$(printf '%q ' "$wine" "$program" "$@")
    for ((attempt = 1; ; attempt++)); do
      status=0
      script -qec "$command >$(printf '%q' "$log") 2>&1" /dev/null <&3 >/dev/null || status=$?
      wine_start_again "$attempt" "$status" wine-prefix.sh "$program" "$log" || break
    done
    exec 3>&-
    cat "$log"
    exit "$status"
    ;;
  teardown)
    # A prefix takes 0.7 to 1.3 GB: one that setup made goes with its
    # wineserver (its log, beside it, stays); anything else is left alone.
    if made_here; then
      remove_prefix
    fi
    remove_aside
    ;;
  *)
    usage_error "$0 PREFIX setup|run|teardown ..." "no action $action"
    ;;
esac
