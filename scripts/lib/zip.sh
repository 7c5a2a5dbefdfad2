# shellcheck shell=bash
# Release ZIPs that the same files turn into the same bytes, whatever the
# folder, the clock, the umask or the file system. Sourced.

# release_stamp: the time every file of a release carries, in UTC: that of
# SOURCE_DATE_EPOCH if set, else of the commit built.
release_stamp() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S'
  else
    TZ=UTC git -C "$(dirname "${BASH_SOURCE[0]}")" log -1 --format=%cd \
      --date=format-local:'%Y-%m-%d %H:%M:%S' 2>/dev/null || {
      echo "note: git gives no commit time here (no history, or a tree of another owner): the files carry 2006-10-16" >&2
      echo '2006-10-16 00:00:00'
    }
  fi
}

# reproducible_zip ZIP STAMP FOLDER PATH...: zips the PATHs (relative to
# FOLDER, folders with all they hold) into ZIP, a new file. Every entry gets
# STAMP as its time and a fixed mode (files 644, folders 755), entries are
# in byte order, and no extra fields (access times, owners) are written.
reproducible_zip() {
  local zip=$1 stamp=$2 folder=$3
  shift 3
  case $zip in /*) ;; *) zip=$PWD/$zip ;; esac
  rm -f "$zip"
  (
    cd "$folder" &&
      find "$@" -type d -exec chmod 755 {} + &&
      find "$@" -type f -exec chmod 644 {} + &&
      find "$@" -exec touch -d "$stamp UTC" {} + &&
      find "$@" | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$zip"
  )
}
