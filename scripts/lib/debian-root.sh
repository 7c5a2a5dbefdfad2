# shellcheck shell=bash
# A command of the project run in a root of another Debian release: one
# mmdebstrap call in its unshare mode (as root or as an ordinary user with
# subordinate ids), which unpacks the release's base root (below), brings
# it up to date with the archive, copies the project in, runs the command
# as the root's root, copies back what was asked and throws the root away.
# Its namespaces end everything the command started, also when the run is
# killed: this code makes no mount, keeps no root and looks for no process.
#
# The base root: the release with every package the project's jobs need
# (deps.sh), made by mmdebstrap as a tarball and kept in the user's cache,
# ~/.cache/kestrin/root-RELEASE-KEY.tar.zst, for 7 days; KEY names the release,
# the package set, the architectures and the archives, so a tarball made
# for anything else is never taken. Sourced.

# The steps of a run's root (run/) and of a base (base/), one hook file
# each, named by its phase.
kestrin_root_hooks=$(cd "$(dirname "${BASH_SOURCE[0]}")/debian-root-hooks" && pwd)
# How long a base is taken, in minutes; each run brings it up to date.
kestrin_root_base_minutes=$((7 * 24 * 60))
# shellcheck source=scripts/lib/owned.sh
source "$(dirname "${BASH_SOURCE[0]}")/owned.sh"

# debian_release_name NAME: the code name for a release name or number.
debian_release_name() {
  case $1 in
    12 | bookworm) echo bookworm ;;
    13 | trixie) echo trixie ;;
    *) return 1 ;;
  esac
}

# debian_sources HOST RELEASE: the Debian archives this machine's apt uses
# for its own release HOST (its mirror, a company's say, with -updates and
# -security), as sources.list lines for RELEASE. Nothing else is taken: no
# address is written here.
debian_sources() {
  local host=$1 release=$2
  # shellcheck disable=SC2016  # apt's fields, not the shell's
  apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(CODENAME) $(COMPONENT)' 2>/dev/null |
    awk -v host="$host" -v release="$release" '
      $1 == "deb" && ($3 == host || $3 == host "-updates" || $3 == host "-security") {
        suite = release substr($3, length(host) + 1)
        key = $2 " " suite
        if (!(key in components)) order[n++] = key
        if (index(" " components[key] " ", " " $4 " ") == 0)
          components[key] = components[key] (components[key] == "" ? "" : " ") $4
      }
      END { for (i = 0; i < n; i++) print "deb " order[i] " " components[order[i]] }'
}

# remove_dead_runs: removes the work folders, with mmdebstrap's temporary
# roots in them, that runs of this script killed with SIGKILL (or a power
# cut) left in TMPDIR: only folders named as this script names them, of
# this user's own, whose lock (held by every process of a run, however it
# was started) is free. A root's files belong to subordinate ids, which
# only a user namespace of this user's may remove.
# shellcheck disable=SC2154  # script_name: prelude.sh's
remove_dead_runs() {
  local dir
  for dir in "${TMPDIR:-/tmp}"/kestrin-debian-root.*; do
    # A folder and a lock of this user's own, neither a link; the lock free.
    if ! own_folder_with_own_file "$dir" lock || ! flock -n "$dir/lock" true; then
      continue
    fi
    echo "$script_name: removing $dir, left by a run that was killed" >&2
    # What cannot be removed (no subordinate ids, say) is said, and this
    # run goes on: it is not this run's to fail for.
    if [ "$(id -u)" -eq 0 ]; then
      rm -rf -- "$dir" || echo "$script_name: could not remove all of $dir" >&2
    else
      unshare --map-user=0 --map-group=0 \
        --map-users="$(subordinate_ids /etc/subuid "$(id -un)" "$(id -u)")" \
        --map-groups="$(subordinate_ids /etc/subgid "$(id -un)" "$(id -u)")" \
        rm -rf -- "$dir" || echo "$script_name: could not remove all of $dir" >&2
    fi
  done
}

# subordinate_ids FILE NAME ID: the first range of FILE for user NAME (or
# ID), as unshare maps it: OUTER,1,COUNT.
subordinate_ids() {
  awk -F: -v name="$2" -v id="$3" \
    '($1 == name || $1 == id) { print $2 ",1," $3; exit }' "$1"
}

# root_environment: the clean environment of the command in the root, one
# NAME=VALUE a line: HOME, LANG, TERM, CI, PATH, and those naming a
# release's time (SOURCE_DATE_EPOCH: the copy may have no history to take
# it from), certificate authorities or a proxy (a company's network needs
# them there too).
root_environment() {
  local name
  printf '%s\0' HOME=/root LANG=C.UTF-8 "TERM=${TERM:-dumb}" "CI=${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  for name in SOURCE_DATE_EPOCH NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR \
              http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -z "${!name:-}" ] || printf '%s\0' "$name=${!name}"
  done
}

# make_root_work: the run's work folder, which goes when the script ends
# (this sets its traps: see on-exit.sh; its name is read then, never pasted
# into the trap's text). mmdebstrap makes its temporary root in it; the
# root's own user must pass through it (711). Every process of the run
# holds its lock: once the lock is free, the run is over (see
# remove_dead_runs). Sets kestrin_root_work.
make_root_work() {
  kestrin_root_work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-debian-root.XXXXXXXX")
  # shellcheck disable=SC2016  # the name is read when the script ends
  on_exit 'rm -rf -- "$kestrin_root_work"'
  chmod 711 "$kestrin_root_work"
  exec {kestrin_root_lock}>"$kestrin_root_work/lock"
  flock -n "$kestrin_root_lock" ||
    fail "could not lock the new work folder $kestrin_root_work" "try again; if it goes on, look at what holds it"
}

# root_cache DIR RELEASE: DIR, the user's cache of roots and packages (made if
# missing), and its apt-RELEASE folders: a folder of this user's own and no
# link, or the script ends. What is written, unpacked or run from there is
# never what another user (or a link) put in the way.
root_cache() {
  local dir=$1 release=$2 folder
  # Each made only inside the one checked before it.
  for folder in "$dir" "$dir/apt-$release"; do
    [ -e "$folder" ] || [ -L "$folder" ] || mkdir -p -- "$folder"
    if [ ! -d "$folder" ] || [ -L "$folder" ] || [ ! -O "$folder" ]; then
      fail "$folder is not a folder of yours (or is a link); not using it" \
        "remove it, or set XDG_CACHE_HOME to a folder of yours"
    fi
  done
}

# root_architectures PACKAGE...: this machine's architecture, then those
# the packages name (wine32:i386), comma-separated.
root_architectures() {
  local native package
  native=$(dpkg --print-architecture)
  {
    echo "$native"
    for package in "$@"; do
      case $package in *:*) echo "${package##*:}" ;; esac
    done
  } | awk '!seen[$0]++' | paste -sd,
}

# open_root_base RELEASE CACHE ARCHITECTURES PACKAGES SOURCE...: opens the
# base root of RELEASE for reading as kestrin_root_base_fd, made first if
# the cache has none for this release, package set (comma-separated),
# architectures and archives (SOURCE: sources.list lines), or only one older
# than kestrin_root_base_minutes. Made under the cache's lock for the
# release (a second run waits for it), beside its name, and renamed onto it
# whole: a base cut short (a run killed while it was made) is never taken,
# and the next run removes it, as it does this release's bases of another
# key. The descriptor stays valid whatever later runs do to the name.
# shellcheck disable=SC2154  # script_name: prelude.sh's
open_root_base() {
  local release=$1 cache=$2 architectures=$3 packages=$4
  shift 4
  local key base lock file
  key=$(printf '%s\n' "base 1" "$release" "$architectures" "$packages" "$@" |
    sha256sum | cut -c1-16)
  base=$cache/root-$release-$key.tar.zst
  if [ -L "$cache/root-$release.lock" ]; then
    fail "$cache/root-$release.lock is a link; not using it" "remove it"
  fi
  exec {lock}>>"$cache/root-$release.lock"
  own_folder_with_own_file "$cache" "root-$release.lock" ||
    fail "$cache/root-$release.lock is not a file of yours; not using it" "remove it"
  flock -w 1800 "$lock" ||
    fail "another run has been making the Debian $release base root for 30 minutes" \
      "let it end, or end it, and try again"
  if [ -n "$(find "$base" -maxdepth 0 -type f -user "$(id -u)" \
        -mmin "-$kestrin_root_base_minutes" 2>/dev/null)" ]; then
    echo "== the Debian $release base root from $base"
  else
    # Under the lock a .new is no live run's: a killed one's. A link in
    # their place goes too (never what it points to): mmdebstrap would
    # write through it.
    for file in "$cache/root-$release-"*.tar.zst; do
      if [ -L "$file" ] || [ -f "$file" ]; then
        rm -f -- "$file"
      fi
    done
    echo "== making the Debian $release base root, kept in $base for the next runs"
    make_root_base "$release" "$cache" "$architectures" "$packages" \
      "${base%.tar.zst}.new.tar.zst" "$@"
    mv -f -- "${base%.tar.zst}.new.tar.zst" "$base"
  fi
  exec {kestrin_root_base_fd}<"$base"
  exec {lock}>&-
}

# make_root_base RELEASE CACHE ARCHITECTURES PACKAGES FILE SOURCE...: the
# base root as the tarball FILE (zstd: a third of its 3.6 GB, and unpacked
# at once), made by mmdebstrap from the packages (those in CACHE's
# apt-RELEASE first; what it downloads goes there too), without /dev: the
# run's root makes that. mmdebstrap removes its own temporary files from
# it. Ends the script if mmdebstrap fails.
make_root_base() {
  local release=$1 cache=$2 architectures=$3 packages=$4 file=$5
  shift 5
  local status=0
  KESTRIN_ROOT_CACHE=$cache/apt-$release TMPDIR=$kestrin_root_work \
    in_group mmdebstrap --mode=unshare --variant=apt --format=tar \
    --architectures="$architectures" --include="$packages" \
    --skip=essential/unlink,output/dev --dpkgopt=force-unsafe-io \
    "${kestrin_root_aptopts[@]}" \
    --setup-hook="$kestrin_root_hooks/base/setup00-apt-cache.sh" \
    --customize-hook="$kestrin_root_hooks/base/customize90-apt-cache.sh" \
    "$release" "$file" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    rm -f -- "$file"
    fail "mmdebstrap could not make the Debian $release base root (exit code $status)" \
      "its output is above"
  fi
}

# root_aptopts: mmdebstrap's --aptopt options for this machine's own apt
# proxy settings, if any, as kestrin_root_aptopts.
root_aptopts() {
  local name
  kestrin_root_aptopts=()
  while IFS= read -r name; do
    [ -z "$name" ] || kestrin_root_aptopts+=(--aptopt="$name")
  done < <(apt-config dump 2>/dev/null | grep -E '^Acquire::[a-z]+::Proxy ' || true)
}

# run_in_debian_root RELEASE SOURCE COPY OUT CACHE COMMAND...: runs COMMAND
# in a new root of Debian RELEASE, from /src/kestrin, a copy of the working
# tree SOURCE (committed or not, with its .git, without build/), as root
# there, in a clean environment (root_environment). COPY, if not empty, is a
# folder copied in as /src/copy; OUT, if not empty, a folder that receives
# what the command left in /src/out. CACHE, the user's cache folder, keeps
# the base root (open_root_base) and the downloaded packages (apt-RELEASE)
# for the next run. The root's steps are the hook files in
# debian-root-hooks/run/, named by their phase. Sets debian_root_status to
# the command's exit code; returns non-zero (under errexit: ends the
# script) only where a step of its own failed. Call it on its own, never as
# a condition: bash runs a function called as one without errexit, and a
# failed step would go unnoticed.
# shellcheck disable=SC2154,SC2034  # script_name: prelude.sh's; the status: the caller's
run_in_debian_root() {
  local release=$1 source=$2 copy=$3 out=$4 cache=$5
  shift 5
  local host status packages architectures
  host=$(debian_codename)
  local -a sources
  mapfile -t sources < <(debian_sources "$host" "$release")
  [ ${#sources[@]} -gt 0 ] ||
    fail "this machine's apt sources name no Debian archive for $host" "add one for Debian $host to apt's sources"
  make_root_work
  local work=$kestrin_root_work
  # The project's tree, without build/: what the root's copy is made from.
  # Owned by the root's root: git there refuses a tree of another owner.
  tar -C "$source" --exclude=./build --owner=0 --group=0 --numeric-owner \
    -cf "$work/source.tar" .
  # The command and its environment, for the hook that runs it: files the
  # root's own user may read.
  printf '%s\0' "$@" >"$work/command"
  root_environment >"$work/environment"
  chmod 644 "$work/command" "$work/environment"
  root_cache "$cache" "$release"
  [ -z "$out" ] || mkdir -p "$out"
  root_aptopts
  # Every package a job of the project needs (so that none is installed
  # in the run), with git and the certificate authorities for the copy.
  packages=$(kestrin_job_packages test git ca-certificates | tr ' ' '\n' |
    LC_ALL=C sort -u | paste -sd,)
  # shellcheck disable=SC2046  # one package per word
  architectures=$(root_architectures $(tr , ' ' <<<"$packages"))
  open_root_base "$release" "$cache" "$architectures" "$packages" "${sources[@]}"

  # mmdebstrap in a process group of its own, waited for (in_group,
  # on-exit.sh): a signal to this script, or a terminal's Ctrl-C, ends that
  # group, and then the work folder goes. The custom variant installs
  # nothing: the base is unpacked (run/setup00), apt's lists are fetched,
  # and the root is upgraded to what the archive has now (run/customize00),
  # so it holds the versions a root made anew would. dpkg need not sync each
  # file it writes (force-unsafe-io): the root is thrown away after the run,
  # whatever happens.
  status=0
  KESTRIN_ROOT_WORK=$work KESTRIN_ROOT_CACHE=$cache/apt-$release KESTRIN_ROOT_COPY=$copy \
    KESTRIN_ROOT_OUT=$out KESTRIN_ROOT_BASE_FD=$kestrin_root_base_fd TMPDIR=$work \
    in_group mmdebstrap --mode=unshare --variant=custom \
    --architectures="$architectures" --dpkgopt=force-unsafe-io \
    "${kestrin_root_aptopts[@]}" --hook-directory="$kestrin_root_hooks/run" \
    "$release" /dev/null "${sources[@]}" || status=$?
  if [ "$status" -eq 0 ] && [ -s "$work/status" ]; then
    debian_root_status=$(cat "$work/status")
  elif [ "$status" -eq 0 ]; then
    debian_root_status=1
  else
    echo "$script_name: mmdebstrap failed (exit code $status); its output is above" >&2
    debian_root_status=$status
  fi
}
