# shellcheck shell=bash
# The binfmt_misc entry that x86.sh registers where the kernel runs no i386
# programs: qemu-i386-static for i386 ELF programs. Sourced by x86.sh and
# by its check, x86-leaves-nothing.sh, which plants it as a killed run leaves it.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=kestrin-i386
# An i386 ELF header's first 20 bytes, as binfmt_misc lists an entry's magic.
# shellcheck disable=SC2034  # read by the scripts that source this
i386_magic=7f454c4601010100000000000000000002000300

# register_i386 QEMU: registers the entry in the binfmt_misc at $binfmt.
# F: the emulator is opened now, so it works in any mount namespace.
register_i386() {
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  printf '%s' ":$binfmt_entry:M::$magic:$mask:$1:F" >"$binfmt/register" 2>/dev/null
}
