# shellcheck shell=bash
# Roots of other Debian releases, made with mmdebstrap, and commands run in
# them with what Wine needs mounted. Sourced; every function needs root.
#
# Safety: mounts are made only inside a mount namespace of the run
# (unshare), so none outlives it or shows outside it; a root is deleted only
# if this code made it (the marker file) and nothing is mounted in it, and
# never across a file system boundary.

kestrin_root_marker=.kestrin-debian-root

# debian_release_name NAME: the code name for a release name or number.
debian_release_name() {
  case $1 in
    12 | bookworm) echo bookworm ;;
    13 | trixie) echo trixie ;;
    *) return 1 ;;
  esac
}

# mounts_under DIR: prints every mount point at or below DIR that this
# process can see (none is expected outside a run).
mounts_under() {
  local dir
  dir=$(realpath -m "$1")
  # Field 5 of mountinfo is the mount point, with blanks as \040.
  awk -v dir="$dir" '{
      point = $5; gsub(/\\040/, " ", point)
      if (point == dir || index(point, dir "/") == 1) print point
    }' /proc/self/mountinfo
}

# remove_debian_root ROOT: deletes a root made by ensure_debian_root; refuses
# one without the marker, or with anything mounted inside.
remove_debian_root() {
  local root=$1 mounted
  [ -e "$root" ] || return 0
  if [ ! -f "$root/$kestrin_root_marker" ]; then
    echo "debian-root: $root was not made by this project (no $kestrin_root_marker); not deleting it" >&2
    return 1
  fi
  mounted=$(mounts_under "$root")
  if [ -n "$mounted" ]; then
    echo "debian-root: not deleting $root: still mounted inside it: $mounted" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$root"
}

# ensure_debian_root RELEASE ROOT: makes ROOT, a minimal Debian RELEASE with
# apt and git, unless a root of that release made here is already there.
ensure_debian_root() {
  local release=$1 root=$2 made
  if [ -f "$root/$kestrin_root_marker" ] &&
     grep -qx "release $release" "$root/$kestrin_root_marker"; then
    echo "Debian $release root: $root (made $(sed -n 's/^made //p' "$root/$kestrin_root_marker"))"
    return 0
  fi
  remove_debian_root "$root"
  if [ -e "$root" ]; then
    echo "debian-root: $root is in the way; move it and try again" >&2
    return 1
  fi
  mkdir -p "$(dirname "$root")"
  made=$(mktemp -d "$root.new.XXXXXX")
  echo "Making a Debian $release root in $root with mmdebstrap ..."
  local -a sources=(
    "deb http://deb.debian.org/debian $release main"
    "deb http://deb.debian.org/debian $release-updates main"
    "deb http://deb.debian.org/debian-security $release-security main"
  )
  # mmdebstrap fills an empty folder; the marker is written only after it
  # succeeded, and the folder is renamed into place only then.
  if ! mmdebstrap --variant=apt --include=git,ca-certificates \
       "$release" "$made" "${sources[@]}" >"$made.log" 2>&1; then
    cat "$made.log" >&2
    echo "debian-root: mmdebstrap failed for $release" >&2
    if [ -z "$(mounts_under "$made")" ]; then rm -rf --one-file-system -- "$made"; fi
    rm -f "$made.log"
    return 1
  fi
  rm -f "$made.log"
  printf 'release %s\nmade %s\n' "$release" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
    >"$made/$kestrin_root_marker"
  mv -T "$made" "$root"
}

# copy_project_into SOURCE ROOT DIR: the working tree SOURCE as it is
# (committed or not, with its .git), without its build/ folder, into ROOT's
# DIR. An earlier copy is replaced, except its build/ folder.
copy_project_into() {
  local source=$1 dest=$2$3
  mkdir -p "$dest"
  find "$dest" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf --one-file-system -- {} +
  tar -C "$source" --exclude=./build -cf - . | tar -C "$dest" -xf -
}

# processes_in ROOT: the processes whose root folder is ROOT.
processes_in() {
  local root pid
  root=$(realpath "$1")
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && echo "${pid#/proc/}"
  done
  return 0
}

# end_processes_in ROOT: ends what a run left running in ROOT (a wineserver,
# say): asks, then waits up to 10 s, then kills.
end_processes_in() {
  local root=$1 pids
  pids=$(processes_in "$root")
  [ -n "$pids" ] || return 0
  echo "debian-root: ending what the run left running: $(echo "$pids" | tr '\n' ' ')" >&2
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 20); do
    [ -n "$(processes_in "$root")" ] || return 0
    sleep 0.5
  done
  pids=$(processes_in "$root")
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# run_in_debian_root ROOT DIR COMMAND...: runs COMMAND in ROOT's DIR as root,
# in a clean environment (HOME, LANG, TERM, CI and PATH, and those naming
# certificate authorities or a proxy), with /proc, /sys, /dev, /dev/pts and a fresh
# /dev/shm mounted in a private mount namespace. Returns its exit code.
run_in_debian_root() {
  local root=$1 dir=$2 status=0 name
  shift 2
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # A machine whose network needs local certificate authorities or a proxy
  # (a company's, say) needs them in the root too: the authorities that
  # its administrator added, and the variables that name them or the proxy.
  local -a environment=(HOME=/root LANG=C.UTF-8 "TERM=${TERM:-dumb}" "CI=${CI:-}"
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    chroot "$root" update-ca-certificates >/dev/null 2>&1 || true
  fi
  # SOURCE_DATE_EPOCH: the time a release's files carry, where the copy
  # has no history to take it from.
  for name in SOURCE_DATE_EPOCH NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR \
              http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -z "${!name:-}" ] || environment+=("$name=${!name}")
  done
  # The new namespace's mounts must not reach back into this one. Where "/"
  # is no mount point (inside another root, say), unshare cannot make them
  # private; they are private already only if none of this namespace's
  # mounts is shared with another.
  local propagation=private
  if ! unshare --mount --propagation private -- true 2>/dev/null; then
    if grep -q ' shared:' /proc/self/mountinfo; then
      echo "debian-root: cannot keep the root's mounts private here (unshare --propagation private fails, and mounts are shared)" >&2
      return 1
    fi
    propagation=unchanged
  fi
  # shellcheck disable=SC2016  # the script's own variables, expanded there
  unshare --mount --propagation "$propagation" -- bash -euo pipefail -c '
    root=$1 dir=$2 count=$3
    shift 3
    environment=("${@:1:count}")
    shift "$count"
    unmount() {
      local point
      for point in dev/shm dev/pts dev sys proc; do
        if mountpoint -q "$root/$point"; then umount -l "$root/$point" || true; fi
      done
    }
    trap unmount EXIT
    mount --bind /proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    status=0
    chroot "$root" /usr/bin/env -i "${environment[@]}" \
      /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@" || status=$?
    exit "$status"
  ' run-in-root "$root" "$dir" "${#environment[@]}" "${environment[@]}" "$@" ||
    status=$?
  end_processes_in "$root"
  return "$status"
}
