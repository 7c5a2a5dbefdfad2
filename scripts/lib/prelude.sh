# shellcheck shell=bash
# What every script of the project begins with, sourced before anything
# else it does:
#   source "$(dirname "$0")/lib/prelude.sh"    (from scripts/; adjust the path)
#
# - Strict mode that holds everywhere: a failing command ends the script,
#   also inside a function and inside $(...) (inherit_errexit), and a pipe
#   fails with any of its commands. bash turns errexit off inside a
#   function called as a condition (if, while, ||, &&, !), and no shopt
#   changes that: a function whose failure matters is called on its own,
#   and says how it ended by its exit code.
# - kestrin_root: the project's top folder, which becomes the current one;
#   caller: the folder the script was started in, which paths given to it
#   are taken from (from_caller); script_dir: the script's own folder.
# - The one form of a refusal: fail (what is wrong, and what to do) and
#   usage_error.
set -o errexit -o nounset -o pipefail
shopt -s inherit_errexit

# shellcheck disable=SC2034  # read by the scripts and their libraries
script_name=${0##*/}
caller=$PWD
# shellcheck disable=SC2034
script_dir=$(cd "$(dirname "$0")" && pwd)
kestrin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$kestrin_root"

# fail WHAT [TODO]: one line on standard error, "NAME: WHAT; TODO", and the
# script ends with 1. NAME is the script's.
fail() {
  echo "$script_name: $1${2:+; $2}" >&2
  exit 1
}

# usage_error USAGE [WHAT]: a command line the script does not take: what
# is wrong with it, if given, and the script's usage, on one line; ends with
# 2.
usage_error() {
  echo "$script_name: ${2:+$2; }usage: $1" >&2
  exit 2
}

# from_caller PATH: PATH, absolute, taken from the caller's folder.
from_caller() {
  case $1 in
    /*) realpath -m -- "$1" ;;
    *) realpath -m -- "$caller/$1" ;;
  esac
}
