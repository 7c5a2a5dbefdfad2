# shellcheck shell=bash
# What every hook of a debian-root run shares. Sourced by the hooks, which
# mmdebstrap runs with the root's folder as $1 (mmdebstrap's own hooks/
# folder is the model), and with these variables of scripts/lib/debian-root.sh:
#   KESTRIN_ROOT_WORK    the run's work folder: source.tar, command,
#                        environment; status comes back into it
#   KESTRIN_ROOT_CACHE   the downloaded packages, kept for the next run
#   KESTRIN_ROOT_BASE_FD a descriptor open on the base root's tarball (a
#                        run's root only)
#   KESTRIN_ROOT_COPY    a folder to copy in as /src/copy, or empty
#   KESTRIN_ROOT_OUT     the folder that receives /src/out, or empty
# shellcheck source=scripts/lib/prelude.sh
source "$(dirname "${BASH_SOURCE[0]}")/../prelude.sh"
root=$1

# via_mmdebstrap COMMAND ARG...: one of mmdebstrap's own hook commands
# (sync-in, tar-in, download, sync-out, ...), done by mmdebstrap itself,
# which reads and writes outside the root as the user who started it.
via_mmdebstrap() {
  "$MMDEBSTRAP_ARGV0" --hook-helper "$root" "$MMDEBSTRAP_MODE" "$MMDEBSTRAP_HOOK" env \
    "${MMDEBSTRAP_VERBOSITY:-1}" "$@" <&"$MMDEBSTRAP_HOOKSOCK" >&"$MMDEBSTRAP_HOOKSOCK"
}
