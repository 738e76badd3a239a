# shellcheck shell=sh
# The one command the role runs on a Linux host, as root through become,
# with sh -c. It holds no single quote, so that each layer of quoting
# (become's, su's) adds little to a command line that some SSH servers
# bound (dropbear's at 9000 bytes), and the action sends it without its
# comments: removes what earlier runs left, puts the program into a
# private folder of its own, checks it byte for byte and runs it there,
# prints the result and what the kernel holds of each disk as hddid-*
# lines and removes the folder. The host needs a POSIX shell, coreutils
# (or busybox), gzip and find; no Python. It runs as few processes as it can
# (each costs a host a millisecond or so): shell builtins where they do.
#
# Arguments: SHA256 SECONDS LIMIT LISTING FIELD SOURCE FOLDER...
#   SHA256   the program's checksum as the controller computed it
#   SECONDS  how long the program may run before it is stopped
#   LIMIT    how many bytes of its ID file to send back at most
#   LISTING  how many bytes of disk lines to send at most
#   FIELD    how many bytes of each disk's value to send back at most
#   SOURCE   - for the program on standard input, or a staging folder
#            that holds it as HddID.gz (removed once the program is copied);
#            either way packed by gzip, once a run on the controller
#   FOLDER   where the private folder may go, tried in order until one
#            lets the program start; ~ is the home of the user running this
# With the arguments check FOLDER... it only says which folder it would
# use, changing nothing.
#
# Output, one line each; what comes from the host is hex, od's two-digit
# bytes (without spaces, but for the disks' values):
#   hddid-unstartable HEX       no folder let the program start, and why
#   hddid-would-run HEX         (check) the folder the program would run in
#   hddid-mismatch SHA256       the copy is not what the controller sent
#   hddid-stopped SECONDS       the program ran longer and was stopped
#   hddid-status N              the program's exit status
#   hddid-folder HEX            the folder it ran in
#   hddid-file HEX              its HddID.txt (first LIMIT bytes), if any
#   hddid-stderr HEX            its standard error (first 2000 bytes)
#   hddid-disk KIND|PLACE|FROM|NAMES|VENDOR|MODEL|SERIAL
#                               a disk (one line each, after a run that
#                               ended with status 0, or 1 with its ID file:
#                               say_disks): its kind, its place under
#                               /sys/devices as it is or as od shows it,
#                               where its serial number and its vendor and
#                               model came from, and its values as od
#                               shows them
#   hddid-disks-left N          the disks past LISTING bytes, only counted
#   hddid-end                   the answer is complete (after each of the above)
umask 077
me=$(id -u)
home=$(getent passwd "$me" 2> /dev/null)
home=${home#*:*:*:*:*:}
home=${home%%:*}
[ -n "$home" ] || home=${HOME:-/}
# Standard input, or the file and the od options given, as hex.
hex() { od -An -v -tx1 "$@" | tr -d " \n"; }
say() { printf "%s\n" "$@"; }

# The mode and the owner of FILE as ls -n OPTIONS shows them, in mode and
# owner: its line split as the shell splits words.
ls_fields() {
  line=$(ls -n "$1" -- "$2" 2> /dev/null)
  set -f
  # shellcheck disable=SC2086 # split into its fields
  set -- $line
  set +f
  mode=${1:-} owner=${3:-}
}

# Why BASE may not hold a private folder, in problem (empty if it may):
# root's run folder in a folder another user may rename or replace entries
# of would run that user's code.
base_problem() {
  problem=
  [ -d "$1" ] || { problem="no such folder"; return; }
  ls_fields -ldL "$1"
  if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then
    problem="the folder belongs to user $owner, not root"
    return
  fi
  case $mode in
    ?????????[tT]*) ;;
    ?????w* | ????????w*) problem="others may write to the folder and it has no sticky bit" ;;
  esac
}

# Every whole disk the program counts, as it counts them (backed by
# hardware, not hidden, not optical, with a device number; /sys/block holds
# no partitions), with its place, by which the controller orders them as
# the program does, and what the system read of it when it found it. A disk
# of the SCSI layer: its vendor and product as udev's scsi_id read them
# from the disk at boot (udev's encoded copies, bytes beyond ASCII among
# them), else the kernel's copy of its INQUIRY data (bytes 8 to 15 and 16
# to 31, where the kernel made such bytes spaces); its serial number from
# its USB device for a USB disk, else VPD page 80h (without its 4-byte
# header), else the first 512 bytes of page 83h, whose designators the
# controller reads; libata answers the kernel's INQUIRY and VPD pages of an
# ATA disk from its IDENTIFY data. An NVMe controller's Identify data. A
# virtio disk's serial number from udev's database, where udev's copy can
# only be the device's own bytes (udev makes any byte outside its set an
# underscore and white space a space), else from the kernel's attribute,
# whose read asks the device (GET_ID), as udev did. Lines go out while they
# fit in LISTING bytes; the disks past them are only counted. Shell
# builtins but for one od a value, in a subshell of its own, as a host may
# have many disks.
say_disks() (
  used=0 left=0
  safe=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:._+/!,@=-
  for disk in /sys/block/*; do
    name=${disk##*/}
    case ${name%%[0-9]*} in loop | ram | zram | md | nbd | fd | sr | scd | dm-*) continue ;; esac
    cd -P "$disk" 2> /dev/null || continue
    case $PWD in /sys/devices/virtual/*) continue ;; /sys/devices/*) ;; *) continue ;; esac
    # number is udev_record's, which runs in this subshell too.
    # shellcheck disable=SC2030
    hidden="" type="" number=""
    # shellcheck disable=SC2094 # the attribute hidden, read into its name
    read -r hidden 2> /dev/null < hidden
    read -r type 2> /dev/null < device/type
    read -r number 2> /dev/null < dev
    [ "$hidden" = 1 ] || [ "$type" = 5 ] || [ -z "$number" ] && continue
    [ $left = 0 ] || { left=$((left + 1)) && continue; }
    place=${PWD#/sys/devices/}
    case $place in *[!$safe]*) place=$(printf %s "$place" | field 4096) ;; esac
    udev_record
    if [ -e device/scsi_level ]; then
      kind=scsi vendor="" from="" serial=""
      IFS= read -r vendor 2> /dev/null < device/vendor
      [ "$vendor" = "ATA     " ] && kind=ata
      case $PWD in */usb[0-9]*) kind=usb ;; esac
      if [ $kind = usb ] && [ -f device/../../../../idVendor ] && [ -f device/../../../../serial ]; then
        from=usb serial=$(field "$field_limit" device/../../../../serial)
      elif [ -e device/vpd_pg80 ]; then
        from=vpd_pg80 serial=$(field "$field_limit" -j 4 device/vpd_pg80)
      elif [ -e device/vpd_pg83 ]; then
        from=vpd_pg83 serial=$(field 512 device/vpd_pg83)
      fi
      if [ -n "$vendor_enc" ] && [ -n "$model_enc" ]; then
        names="udev|$(printf %s "$vendor_enc" | field 264)|$(printf %s "$model_enc" | field 264)"
      else
        names="inquiry|$(field 8 -j 8 device/inquiry)|$(field 16 -j 16 device/inquiry)"
      fi
      line="$kind|$place|$from|$names|$serial"
    elif [ -e device/subsysnqn ]; then
      line="nvme|$place||||$(field "$field_limit" device/model)|$(field "$field_limit" device/serial)"
    elif cd -P device/driver 2> /dev/null && [ "${PWD##*/}" = virtio_blk ]; then
      case $id_serial in
        "" | *[_\ ]*) line="virtio|$place|serial||||$(field "$field_limit" "$disk/serial")" ;;
        *) line="virtio|$place|udev||||$(printf %s "$id_serial" | field "$field_limit")" ;;
      esac
    else
      line="other|$place|||||"
    fi
    used=$((used + ${#line} + 12))
    if [ $used -gt "$listing_limit" ]; then
      left=1
    else
      say "hddid-disk $line"
    fi
  done
  [ $left = 0 ] || say "hddid-disks-left $left"
)
# What udev's database holds of the disk of device number $number, where
# it keeps a record: its serial number (ID_SERIAL) and its vendor and
# product as udev encodes them (ID_VENDOR_ENC, ID_MODEL_ENC).
# shellcheck disable=SC2031 # called by say_disks, in its subshell
udev_record() {
  id_serial="" vendor_enc="" model_enc=""
  [ -f "/run/udev/data/b$number" ] || return 0
  while IFS= read -r entry; do
    case $entry in
      E:ID_SERIAL=*) id_serial=${entry#*=} ;;
      E:ID_VENDOR_ENC=*) vendor_enc=${entry#*=} ;;
      E:ID_MODEL_ENC=*) model_enc=${entry#*=} ;;
    esac
  done < "/run/udev/data/b$number"
}
# The first COUNT bytes of a file given after the options, or of standard
# input, as od shows them, on one line: hex, a space before each.
field() {
  count=$1
  shift
  od -An -v -tx1 -w"$count" -N "$count" "$@" 2> /dev/null
}

# The program comes packed; a host without gzip cannot unpack it.
if ! command -v gzip > /dev/null 2>&1; then
  [ "$1" != check ] && [ "$6" = - ] && cat > /dev/null
  [ "$1" != check ] && [ "$6" != - ] && rm -rf -- "$6"
  say "hddid-unstartable $(printf %s "the host has no gzip to unpack the program with" | hex)" hddid-end
  exit 0
fi

if [ "$1" = check ]; then
  shift
  reasons=
  for base in "$@"; do
    [ "$base" = "~" ] && base=$home
    base_problem "$base"
    if [ -z "$problem" ]; then
      say "hddid-would-run $(printf %s "$base" | hex)" hddid-end
      exit 0
    fi
    reasons="$reasons; $base: $problem"
  done
  say "hddid-unstartable $(printf %s "${reasons#; }" | hex)" hddid-end
  exit 0
fi

sum=$1 seconds=$2 limit=$3 listing_limit=$4 field_limit=$5 source=$6
shift 6

# Only folders of our own name and user, never through a link. A run
# folder names the shell that made it: one whose shell is gone was left by
# a run cut off part way, one whose shell lives belongs to a run going on
# now (another inventory name for this machine).
# A staging folder is left only when a connection drops between the
# transfer and the command, and is given an hour.
if [ "$source" != - ]; then
  ls_fields -d "$source"
  find "$(dirname "$source")" -mindepth 1 -maxdepth 1 -type d -name "hddid-stage.*" ! -path "$source" \
    -user "$owner" -mmin +60 -exec rm -rf -- {} + 2> /dev/null
fi
for base in "$@"; do
  [ "$base" = "~" ] && base=$home
  base_problem "$base"
  [ -z "$problem" ] || continue
  for old in "$base"/.hddid-run.*; do
    { [ -d "$old" ] && [ ! -h "$old" ] && [ -O "$old" ]; } || continue
    shell=${old##*/.hddid-run.}
    shell=${shell%%.*}
    kill -0 "$shell" 2> /dev/null || rm -rf -- "$old"
  done
done

# The program goes into the first private folder, from there to the next
# if it may not start, and so on. Inside its folder everything is named
# relative to it, once the folder is known to be root's alone.
reasons=
previous=
for base in "$@"; do
  [ "$base" = "~" ] && base=$home
  base_problem "$base"
  if [ -n "$problem" ]; then
    reasons="$reasons; $base: $problem"
    continue
  fi
  if ! run=$(mktemp -d "$base/.hddid-run.$$.XXXXXXXX" 2>&1); then
    reasons="$reasons; $base: ${run##*: }"
    continue
  fi
  mode=
  cd "$run" 2> /dev/null && [ -O . ] && ls_fields -ld .
  case $mode in
    drwx------*) ;;
    *)
      cd /
      reasons="$reasons; $base: its private folder was changed by someone else"
      continue
      ;;
  esac
  if [ -n "$previous" ]; then
    cp -- "$previous/HddID" HddID 2> /dev/null
    rm -rf -- "$previous"
  elif [ "$source" = - ]; then
    gzip -dc > HddID 2> /dev/null
  else
    gzip -dc < "$source/HddID.gz" > HddID 2> /dev/null
    rm -rf -- "$source"
  fi
  chmod 700 HddID 2> /dev/null
  previous=$run
  got=$(sha256sum HddID 2> /dev/null)
  got=${got%% *}
  if [ "$got" != "$sum" ]; then
    cd /
    rm -rf -- "$run"
    say "hddid-mismatch ${got:-none}" hddid-end
    exit 0
  fi
  # The program writes HddID.txt beside itself; what it prints is no part
  # of the answer. 126 and 127 are the shell's own: the file system or a
  # policy refused to start it.
  started=$(date +%s)
  if command -v timeout > /dev/null 2>&1; then
    timeout -k 5 "$seconds" ./HddID < /dev/null > /dev/null 2> .stderr
  else
    ./HddID < /dev/null > /dev/null 2> .stderr
  fi
  status=$?
  if [ $status = 126 ] || [ $status = 127 ]; then
    message=$(head -c 2000 .stderr | tr "\n" " ")
    message=${message% }
    reasons="$reasons; $base: ${message##*: }"
    continue
  fi
  if [ $status -ge 124 ] && [ $(($(date +%s) - started)) -ge "$seconds" ]; then
    say "hddid-stopped $seconds"
  fi
  say "hddid-status $status" "hddid-folder $(printf %s "$base" | hex)"
  [ -f HddID.txt ] && say "hddid-file $(hex -N "$limit" HddID.txt)"
  say "hddid-stderr $(hex -N 2000 .stderr)"
  case $status in 0 | 1) [ -f HddID.txt ] && say_disks ;; esac
  cd /
  rm -rf -- "$run"
  say hddid-end
  exit 0
done
# What the controller sent and no folder took.
[ "$source" = - ] && [ -z "$previous" ] && cat > /dev/null
cd /
[ -n "$previous" ] && rm -rf -- "$previous"
[ "$source" != - ] && rm -rf -- "$source"
say "hddid-unstartable $(printf %s "${reasons#; }" | hex)" hddid-end
