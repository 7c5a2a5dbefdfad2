# shellcheck shell=bash
# Whether a folder is one this user made. Sourced.

# own_folder_with_own_file DIR FILE: DIR is a folder and DIR/FILE a file in
# it, each this user's own and neither a link. A folder is deleted, reused
# or copied from only so: not one that another user, or a variable that a
# wrapper left, put in the way.
own_folder_with_own_file() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] &&
    [ -f "$1/$2" ] && [ ! -L "$1/$2" ] && [ -O "$1/$2" ]
}
