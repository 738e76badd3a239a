# Pieces of the small initramfs images that the disk test, the fleet test
# and the benchmark boot under QEMU. Source it; each function takes the
# image's root folder first.

# Copies BINARY to DESTINATION in the image with every shared library it
# loads, at the paths ldd names (a static binary has none).
#   initramfs_copy_with_libraries ROOT BINARY DESTINATION
initramfs_copy_with_libraries() {
  local root=$1 binary=$2 destination=$3 libraries library
  mkdir -p "$root$(dirname "$destination")"
  cp "$binary" "$root$destination"
  libraries=$(ldd "$binary" 2>/dev/null | grep -o '/[^ ]*' || true)
  for library in $libraries; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
}

# Puts the kernel modules MODULE... and all they depend on into FOLDER of
# the image, uncompressed, and lists them in FOLDER/order so that loading
# them in that order loads each after what it needs: the modules named come
# in the order given, which is the order their controllers' disks are named.
#   initramfs_add_modules ROOT KERNEL_DIR FOLDER MODULE...
initramfs_add_modules() {
  local root=$1 kernel=$2 folder=$3 module
  shift 3
  mkdir -p "$root$folder"
  local -A added=()
  for module in "$@"; do initramfs_add_module "$module"; done
}

# One module after its dependencies; ROOT, KERNEL, FOLDER and ADDED are
# those of initramfs_add_modules.
initramfs_add_module() {
  local name=$1 file dependency
  [ -z "${added[$name]:-}" ] || return 0
  file=$(find "$kernel/modules" \( -name "${name//_/-}.ko" -o -name "${name//-/_}.ko" -o -name "${name//_/-}.ko.xz" \
    -o -name "${name//-/_}.ko.xz" \) -print -quit)
  [ -n "$file" ] || { echo "initramfs: module $name not found under $kernel/modules" >&2; exit 1; }
  for dependency in $(initramfs_module_file "$file" | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' '); do
    initramfs_add_module "$dependency"
  done
  added[$name]=1
  initramfs_module_file "$file" > "$root$folder/$name.ko"
  echo "$name" >> "$root$folder/order"
}

# A module file's bytes, uncompressed.
initramfs_module_file() {
  case $1 in *.xz) xz -dc "$1" ;; *) cat "$1" ;; esac
}

# Packs the image's root folder into a newc cpio archive, every file root's.
#   initramfs_pack ROOT OUT.cpio
initramfs_pack() {
  (cd "$1" && find . | sort | busybox cpio -o -H newc -R 0:0 2>/dev/null) > "$2"
}
