#!/usr/bin/env bats
# scripts/debian-root's clean-up of what a killed run left, and the base
# root it keeps in the user's cache.

root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# No BATS_TEST_TIMEOUT (see wine-prefix.bash): scripts/test puts a deadline
# on the whole run.

# A scripts/debian-root run killed with SIGKILL while mmdebstrap works (here
# a stand-in that makes a root's folder, owned by subordinate ids where it
# can, in the TMPDIR it is given, and waits) leaves its work folder. The
# next run removes that, and nothing else: not a live run's (its lock is
# held), not a folder named like one without a lock, not mmdebstrap's own
# folder of another program.
@test "scripts/debian-root removes what a killed run left in TMPDIR, and only that" {
  local shims=$BATS_TEST_TMPDIR/shims tmp=$BATS_TEST_TMPDIR/tmp killed left holder
  mkdir -p "$shims" "$tmp/mmdebstrap.other" "$tmp/kestrin-debian-root.nolock" \
    "$tmp/kestrin-debian-root.live"
  cat >"$shims/mmdebstrap" <<'SHIM'
#!/bin/bash
[ -z "${KESTRIN_TEST_MMDEBSTRAP_FAILS:-}" ] || exit 1
root=$(mktemp -d "$TMPDIR/mmdebstrap.XXXXXXXXXX")
mkdir -p "$root/usr/bin" && echo root >"$root/usr/bin/file"
[ "$(id -u)" -ne 0 ] || chown -R 100000:100000 "$root" 2>/dev/null || true
echo "$$" >"$KESTRIN_TEST_STARTED.pid"
echo "$TMPDIR" >"$KESTRIN_TEST_STARTED"
exec sleep 600
SHIM
  chmod +x "$shims/mmdebstrap"
  # A live run: its lock is held (here by this test).
  exec {holder}>"$tmp/kestrin-debian-root.live/lock"
  flock -n "$holder"

  PATH="$shims:$PATH" TMPDIR="$tmp" KESTRIN_TEST_STARTED="$BATS_TEST_TMPDIR/started" \
    XDG_CACHE_HOME="$BATS_TEST_TMPDIR/cache" setsid "$root/scripts/debian-root" 13 true >"$BATS_TEST_TMPDIR/killed.log" 2>&1 &
  killed=$!
  local tenths=0
  until [ -s "$BATS_TEST_TMPDIR/started" ]; do
    [ "$tenths" -lt 600 ] || { cat "$BATS_TEST_TMPDIR/killed.log"; echo "mmdebstrap was not started within 60 s"; return 1; }
    sleep 0.1
    tenths=$((tenths + 1))
  done
  # What a real kill reaches: the script's own process group (mmdebstrap
  # runs in one of its own). The kernel ends mmdebstrap with the script.
  kill -KILL -- "-$killed"
  wait "$killed" || true
  local mmdebstrap
  mmdebstrap=$(cat "$BATS_TEST_TMPDIR/started.pid")
  tenths=0
  while [ -e "/proc/$mmdebstrap" ] && [ "$(awk '{ print $3 }' "/proc/$mmdebstrap/stat" 2>/dev/null)" != Z ]; do
    [ "$tenths" -lt 50 ] || { kill -KILL "$mmdebstrap"; echo "mmdebstrap still ran 5 s after its script was killed"; return 1; }
    sleep 0.1
    tenths=$((tenths + 1))
  done
  left=$(cat "$BATS_TEST_TMPDIR/started")
  [ -f "$left/lock" ]
  compgen -G "$left/mmdebstrap.*/usr/bin/file"

  run env PATH="$shims:$PATH" TMPDIR="$tmp" KESTRIN_TEST_MMDEBSTRAP_FAILS=1 \
    XDG_CACHE_HOME="$BATS_TEST_TMPDIR/cache" "$root/scripts/debian-root" 13 true
  exec {holder}>&-
  echo "$output"
  [ "$status" -eq 1 ]
  grep -qF "debian-root: removing $left, left by a run that was killed" <<<"$output"
  [ ! -e "$left" ]
  [ "$(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
    "kestrin-debian-root.live kestrin-debian-root.nolock mmdebstrap.other " ]
}

# A stand-in mmdebstrap: asked for a base (--format=tar), it writes the
# target a line at a time, the first alone where KESTRIN_TEST_BASE_FAILS
# is set (then fails), and logs "made"; asked for a run, it logs the base
# it was handed (the descriptor's content) and reports the command passed.
cache_shim() {
  mkdir -p "$BATS_TEST_TMPDIR/shims"
  cat >"$BATS_TEST_TMPDIR/shims/mmdebstrap" <<'SHIM'
#!/bin/bash
target=
for arg; do case $arg in *.new.tar.zst) target=$arg ;; esac; done
if [[ " $* " = *" --format=tar "* ]]; then
  echo "cut short" >"$target"
  [ -z "${KESTRIN_TEST_BASE_FAILS:-}" ] || exit 1
  echo "base $EPOCHREALTIME" | zstd -q -f -o "$target"
  echo made >>"$KESTRIN_TEST_LOG"
else
  echo "ran on $(zstd -q -d -c <&"$KESTRIN_ROOT_BASE_FD")" >>"$KESTRIN_TEST_LOG"
  echo 0 >"$KESTRIN_ROOT_WORK/status"
fi
SHIM
  chmod +x "$BATS_TEST_TMPDIR/shims/mmdebstrap"
}

# debian_root [NAME=VALUE...]: scripts/debian-root 13 true, run with the
# stand-in, the test's own TMPDIR and cache; the log of the stand-in's calls
# starts empty.
debian_root() {
  mkdir -p "$BATS_TEST_TMPDIR/tmp"
  : >"$BATS_TEST_TMPDIR/log"
  run env PATH="$BATS_TEST_TMPDIR/shims:$PATH" TMPDIR="$BATS_TEST_TMPDIR/tmp" \
    XDG_CACHE_HOME="$BATS_TEST_TMPDIR/cache" KESTRIN_TEST_LOG="$BATS_TEST_TMPDIR/log" \
    "$@" "$root/scripts/debian-root" 13 true
}

# The base is made once and taken by the runs after, whole and only for
# what it was made for: each row changes the cache, then says whether the
# next run makes a base anew ("made") or takes the one kept ("kept"), and
# what must be left. A base cut short, one of another package set (another
# key), one older than 7 days, a link in its place: none is taken. Another
# release's base is neither taken nor touched.
@test "scripts/debian-root keeps its base root in the cache, and takes it only whole, fresh and for this package set" {
  cache_shim
  local cache=$BATS_TEST_TMPDIR/cache/kestrin base row change expected other
  debian_root
  echo "$output"
  [ "$status" -eq 0 ]
  base=$(compgen -G "$cache/root-trixie-*.tar.zst")
  [ "$(cat "$BATS_TEST_TMPDIR/log")" = "made
ran on $(zstd -q -d -c "$base")" ]
  while IFS='|' read -r row change expected; do
    other=$BATS_TEST_TMPDIR/other
    rm -rf "$other" && mkdir -p "$other"
    echo "planted" | zstd -q -o "$other/planted.tar.zst"
    case $change in
      none) ;;
      cut-short) mv "$base" "${base%.tar.zst}.new.tar.zst"; echo "cut short" >"${base%.tar.zst}.new.tar.zst" ;;
      other-key) mv "$base" "$cache/root-trixie-0123456789abcdef.tar.zst" ;;
      other-release) cp "$other/planted.tar.zst" "$cache/root-bookworm-0123456789abcdef.tar.zst" ;;
      old) touch -d '8 days ago' "$base" ;;
      link) rm "$base"; ln -s "$other/planted.tar.zst" "$base" ;;
    esac
    debian_root
    echo "row: $row: $output"
    [ "$status" -eq 0 ]
    [ "$(tail -n 1 "$BATS_TEST_TMPDIR/log")" = "ran on $(zstd -q -d -c "$base")" ]
    [ "$(grep -c '^made$' "$BATS_TEST_TMPDIR/log" || true)" -eq "$([ "$expected" = made ] && echo 1 || echo 0)" ]
    # In the cache: the lock, the packages' folder, this base, and only
    # another release's.
    [ ! -L "$base" ] && [ -f "$base" ]
    [ "$(find "$cache" -mindepth 1 -maxdepth 1 ! -name 'root-bookworm-*' -printf '%f\n' |
      LC_ALL=C sort | tr '\n' ' ')" = "apt-trixie $(basename "$base") root-trixie.lock " ]
    [ "$(zstd -q -d -c "$other/planted.tar.zst")" = planted ]
  done <<'ROWS'
again|none|kept
a base cut short|cut-short|made
another package set's|other-key|made
another release's|other-release|kept
older than 7 days|old|made
a link in its place|link|made
ROWS
  [ "$(zstd -q -d -c "$cache/root-bookworm-0123456789abcdef.tar.zst")" = planted ]
}

# A base whose making fails fails the run before the command, and leaves
# no base, whole or cut short.
@test "a base root that mmdebstrap could not make fails scripts/debian-root and is not kept" {
  cache_shim
  debian_root KESTRIN_TEST_BASE_FAILS=1
  echo "$output"
  [ "$status" -eq 1 ]
  grep -q "mmdebstrap could not make the Debian trixie base root" <<<"$output"
  [ -z "$(cat "$BATS_TEST_TMPDIR/log")" ]
  [ -z "$(compgen -G "$BATS_TEST_TMPDIR/cache/kestrin/root-trixie-*")" ]
  [ -z "$(ls -A "$BATS_TEST_TMPDIR/tmp")" ]
}

# The cache is the user's own folder: a link in place of it, of its
# packages' folder or of its lock, or (as root) a folder of another user's,
# is refused with one line, before anything is made or written there.
@test "scripts/debian-root refuses a cache that is not the user's own folder" {
  cache_shim
  local cache=$BATS_TEST_TMPDIR/cache/kestrin elsewhere=$BATS_TEST_TMPDIR/elsewhere row
  while read -r row; do
    rm -rf "$BATS_TEST_TMPDIR/cache" "$elsewhere"
    mkdir -p "$BATS_TEST_TMPDIR/cache" "$elsewhere"
    case $row in
      "the cache a link") ln -s "$elsewhere" "$cache" ;;
      "its packages' folder a link") mkdir "$cache" && ln -s "$elsewhere" "$cache/apt-trixie" ;;
      "its lock a link") mkdir -p "$cache/apt-trixie" && ln -s "$elsewhere/lock" "$cache/root-trixie.lock" ;;
      "the cache another user's")
        [ "$(id -u)" -eq 0 ] || continue
        mkdir "$cache" && chown 65534:65534 "$cache" ;;
    esac
    debian_root
    echo "row: $row: $output"
    [ "$status" -eq 1 ]
    [ "$(wc -l <<<"$output")" -eq 2 ]  # the heading, and the refusal
    grep -qE "^debian-root: $cache(/apt-trixie|/root-trixie.lock)? is (not a (folder|file) of yours|a link)" <<<"$output"
    [ -z "$(cat "$BATS_TEST_TMPDIR/log")" ]
    [ -z "$(ls -A "$elsewhere")" ]
    [ -z "$(ls -A "$BATS_TEST_TMPDIR/tmp")" ]
  done <<'ROWS'
the cache a link
its packages' folder a link
its lock a link
the cache another user's
ROWS
}
