# shellcheck shell=bash
# The ti21sony driver's service key in a Wine prefix, as the driver's
# installer leaves it, for scripts/run and bench/run. Sourced; the prefix is
# $WINEPREFIX.
# shellcheck source=scripts/lib/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"

# The key the tool writes its four values under.
# shellcheck disable=SC2034  # read by the scripts that source this
driver_parameters_key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony\Parameters'

# make_driver_key keep|fresh: makes the service key with its Parameters key,
# keeping the values already there, or (fresh) deleting the key first.
make_driver_key() {
  local regfile=$WINEPREFIX/drive_c/ti21sony-service.reg
  {
    echo 'REGEDIT4'
    [ "$1" != fresh ] ||
      printf '\n[-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\ti21sony]\n'
    cat <<'REG'

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony]
"Type"=dword:00000001
"Start"=dword:00000003
"ErrorControl"=dword:00000001

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony\Parameters]
REG
  } >"$regfile"
  "$wine" regedit /s 'C:\ti21sony-service.reg' >/dev/null 2>&1
}
