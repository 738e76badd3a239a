# The one command the role runs on a Linux host, as root through become,
# with sh -c: removes what earlier runs left, copies the program from its
# staging folder into a private folder of its own, checks it byte for byte
# and runs it there, prints the result as hddid-* lines and removes both
# folders. The host needs a POSIX shell, coreutils (or busybox) and find;
# no Python.
#
# Arguments: STAGE SHA256 FOLDER...
#   STAGE   the login user's folder that holds the transferred program,
#           STAGE/HddID; removed once the program is copied
#   SHA256  the program's checksum as the controller computed it
#   FOLDER  where a private folder may go, tried in order until one lets
#           the program start; ~ is the home of the user running this
#
# Output, one line each, hex in od's two-digit bytes without spaces:
#   hddid-unstartable REASONS   no folder let the program start
#   hddid-mismatch SHA256       the copy is not what the controller sent
#   hddid-status N FOLDER       the program ran in a folder under FOLDER
#   hddid-file HEX              its HddID.txt (first 4097 bytes), if any
#   hddid-stderr HEX            its standard error (first 2000 bytes)
#   hddid-end                   the answer is complete (after each of the above)
stage=$1
sum=$2
shift 2
umask 077
me=$(id -u)
home=$(getent passwd "$me" 2> /dev/null | cut -d: -f6)
[ -n "$home" ] || home=${HOME:-/}
hex() { od -An -v -tx1 | tr -d ' \n'; }

# Only folders of our own name and user, never through a link (find does
# not follow one). A run folder names the shell that made it: one whose
# shell is gone was left by a run cut off part way, one whose shell lives
# belongs to a run going on now (another inventory name for this machine).
# A staging folder is left only when the connection drops between the
# transfer and this command, and is given an hour.
stage_owner=$(ls -nd "$stage" | awk '{print $3}')
find "$(dirname "$stage")" -mindepth 1 -maxdepth 1 -type d -name 'hddid-stage.*' ! -path "$stage" -user "$stage_owner" \
  -mmin +60 -exec rm -rf -- {} + 2> /dev/null
for base in "$@"; do
  [ "$base" = "~" ] && base=$home
  [ -d "$base" ] || continue
  find "$base" -mindepth 1 -maxdepth 1 -type d -name '.hddid-run.*' -user "$me" 2> /dev/null |
    while IFS= read -r old; do
      shell=${old##*/.hddid-run.}
      shell=${shell%%.*}
      kill -0 "$shell" 2> /dev/null || rm -rf -- "$old"
    done
done

# The program goes from the staging folder to the first private folder,
# from there to the next if it may not start, and so on.
reasons=
previous=$stage
for base in "$@"; do
  [ "$base" = "~" ] && base=$home
  if ! [ -d "$base" ]; then
    reasons="$reasons; $base: no such folder"
    continue
  fi
  if ! run=$(mktemp -d "$base/.hddid-run.$$.XXXXXXXX" 2>&1); then
    reasons="$reasons; $base: ${run##*: }"
    continue
  fi
  cp "$previous/HddID" "$run/HddID" 2> /dev/null && chmod 700 "$run/HddID"
  rm -rf -- "$previous"
  previous=$run
  got=$(sha256sum "$run/HddID" 2> /dev/null | cut -d' ' -f1)
  if [ "$got" != "$sum" ]; then
    rm -rf -- "$run"
    echo "hddid-mismatch ${got:-none}"
    echo hddid-end
    exit 0
  fi
  # The program writes HddID.txt beside itself. 126 and 127 are the shell's
  # own: the file system or a policy refused to start it.
  "$run/HddID" 2> "$run/.stderr"
  status=$?
  if [ $status = 126 ] || [ $status = 127 ]; then
    message=$(head -c 2000 "$run/.stderr" | tr '\n' ' ')
    message=${message% }
    reasons="$reasons; $base: ${message##*: }"
    continue
  fi
  echo "hddid-status $status $base"
  [ -f "$run/HddID.txt" ] && echo "hddid-file $(head -c 4097 "$run/HddID.txt" | hex)"
  echo "hddid-stderr $(head -c 2000 "$run/.stderr" | hex)"
  rm -rf -- "$run"
  echo hddid-end
  exit 0
done
rm -rf -- "$previous"
echo "hddid-unstartable ${reasons#; }"
echo hddid-end
