/* The floor of a start: the least a program can do for the same HddID.txt.
 *
 * It lists /sys/block and reads where each entry links to, and orders the
 * disks by that place with the program's rules (names that are never disks
 * and devices under devices/virtual left out; PCI addresses compared as
 * fixed-width text, other components with their numbers by value), so that
 * drive N is the same disk for both. It reads no attribute of any disk. Each
 * of the first eight it opens and sends SMART ENABLE OPERATIONS and IDENTIFY
 * DEVICE as ATA PASS-THROUGH (16) over SG_IO, stopping at the first that
 * fails, and closes; where an sd disk refuses the 16-byte form, it sends
 * both as (12), which a USB bridge that takes only that form needs. Before
 * the drives it opens its own folder and checks that the folder holds the
 * running program; after them it replaces HddID.txt there durably, with the
 * checks the program's ID file needs and nothing more: a scan for temporary
 * files a killed start left, the old file's write check and its extended
 * attributes listed, then the new content in an unnamed file in the folder,
 * locked against the scan of a start running at the same moment, flushed,
 * given the old file's owner, mode and extended attributes (none here,
 * which the listings of both files tell), linked to a temporary name with
 * every signal held, renamed over the old file, and the folder flushed.
 *
 * Built static with the C library only: no loader, no C++ runtime, no
 * allocation beyond the C library's own. */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <scsi/sg.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { kMaxDisks = 64, kDriveCount = 8, kSector = 512 };

struct disk {
  char name[NAME_MAX + 1];
  char position[PATH_MAX];
};

static struct disk disks[kMaxDisks];
static int disk_count;

/* ---- the disks, in the program's order ---- */

static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

static int excluded(const char *name) {
  static const char *const prefixes[] = {"loop", "ram", "zram", "dm-", "md", "nbd", "fd", "sr", "scd"};
  for (size_t i = 0; i < sizeof prefixes / sizeof *prefixes; ++i) {
    size_t n = strlen(prefixes[i]);
    if (strncmp(name, prefixes[i], n) == 0 && (name[n] == '\0' || is_digit(name[n]) || prefixes[i][n - 1] == '-'))
      return 1;
  }
  return 0;
}

static int has_shape(const char *s, size_t len, const char *shape) {
  if (len != strlen(shape)) return 0;
  for (size_t i = 0; i < len; ++i)
    if (shape[i] == 'x' ? !is_hex(s[i]) : s[i] != shape[i]) return 0;
  return 1;
}

static int is_pci(const char *s, size_t len) {
  return has_shape(s, len, "xxxx:xx:xx.x") || has_shape(s, len, "pcixxxx:xx");
}

static int compare_text(const char *a, size_t an, const char *b, size_t bn) {
  int c = memcmp(a, b, an < bn ? an : bn);
  if (c != 0) return c < 0 ? -1 : 1;
  return an == bn ? 0 : (an < bn ? -1 : 1);
}

/* Runs of digits compare as numbers, the rest byte by byte. */
static int compare_natural(const char *a, size_t an, const char *b, size_t bn) {
  size_t i = 0, j = 0;
  while (i < an && j < bn) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < an && is_digit(a[ie])) ++ie;
      while (je < bn && is_digit(b[je])) ++je;
      while (i < ie && a[i] == '0') ++i;
      while (j < je && b[j] == '0') ++j;
      if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
      int c = compare_text(a + i, ie - i, b + j, je - j);
      if (c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < an) return 1;
  return j < bn ? -1 : 0;
}

static int position_before(const char *a, const char *b) {
  while (*a && *b) {
    size_t an = strcspn(a, "/"), bn = strcspn(b, "/");
    int c = is_pci(a, an) && is_pci(b, bn) ? compare_text(a, an, b, bn) : compare_natural(a, an, b, bn);
    if (c != 0) return c < 0;
    a += an + (a[an] == '/');
    b += bn + (b[bn] == '/');
  }
  return !*a && *b;
}

static int disk_before(const struct disk *a, const struct disk *b) {
  if (position_before(a->position, b->position)) return 1;
  if (position_before(b->position, a->position)) return 0;
  return strcmp(a->name, b->name) < 0;
}

/* An insertion sort: a machine has few disks, and glibc's qsort asks the
 * kernel for the memory size first. */
static void sort_disks(void) {
  static struct disk held;
  for (int i = 1; i < disk_count; ++i) {
    int j = i;
    held = disks[i];
    for (; j > 0 && disk_before(&held, &disks[j - 1]); --j) disks[j] = disks[j - 1];
    disks[j] = held;
  }
}

/* /sys/block/NAME links to ../devices/PLACE. */
static void add_disk(int block, const char *name) {
  static const char kDevices[] = "../devices/";
  char target[PATH_MAX];
  if (excluded(name) || disk_count == kMaxDisks) return;
  ssize_t n = readlinkat(block, name, target, sizeof target - 1);
  if (n <= 0) return;
  target[n] = '\0';
  if (strncmp(target, kDevices, sizeof kDevices - 1) != 0) return;
  const char *position = target + sizeof kDevices - 1;
  if (strncmp(position, "virtual", 7) == 0 && (position[7] == '/' || position[7] == '\0')) return;
  struct disk *d = &disks[disk_count++];
  snprintf(d->name, sizeof d->name, "%s", name);
  snprintf(d->position, sizeof d->position, "%s", position);
}

static void list_disks(void) {
  DIR *dir = opendir("/sys/block");
  if (dir == NULL) return;
  for (struct dirent *e; (e = readdir(dir)) != NULL;)
    if (e->d_name[0] != '.') add_disk(dirfd(dir), e->d_name);
  closedir(dir);
  sort_disks();
}

/* ---- the two ATA commands ---- */

enum { kFailed = 0, kDone = 1, kRefused = 2 };

/* regs: features, count, lba low, mid, high, device, command. A non-data
 * command asks for its registers back (CK_COND), so that its ATA status can
 * be read; a data-in command moves one sector. As ATA PASS-THROUGH (16), or
 * (12) where twelve is set. Refused: no SG_IO for the device, or ILLEGAL
 * REQUEST for the operation code or a field of the CDB. */
static int ata(int fd, int twelve, const unsigned char regs[7], unsigned char *data) {
  unsigned char protocol = data ? 4 << 1 : 3 << 1;
  unsigned char transfer = data ? 0x08 | 0x04 | 0x02 : 0x20;
  unsigned char cdb16[16] = {0x85,    protocol, transfer, 0, regs[0], 0,       regs[1], 0,
                             regs[2], 0,        regs[3],  0, regs[4], regs[5], regs[6], 0};
  unsigned char cdb12[12] = {0xA1,    protocol, transfer, regs[0], regs[1], regs[2],
                             regs[3], regs[4],  regs[5],  regs[6], 0,       0};
  unsigned char sense[32] = {0};
  sg_io_hdr_t io = {.interface_id = 'S',
                    .cmdp = twelve ? cdb12 : cdb16,
                    .cmd_len = twelve ? sizeof cdb12 : sizeof cdb16,
                    .sbp = sense,
                    .mx_sb_len = sizeof sense,
                    .timeout = 15000,
                    .dxfer_direction = data ? SG_DXFER_FROM_DEV : SG_DXFER_NONE,
                    .dxferp = data,
                    .dxfer_len = data ? kSector : 0};
  if (ioctl(fd, SG_IO, &io) != 0) return errno == ENOTTY || errno == EINVAL || errno == ENOSYS ? kRefused : kFailed;
  if (io.host_status != 0 || (io.driver_status & 0x07) != 0 || io.resid != 0) return kFailed;
  if (io.status == 0) return kDone;
  if (io.status != 2) return kFailed;
  unsigned char format = sense[0] & 0x7F;
  if ((format == 0x70 && io.sb_len_wr >= 14 && (sense[2] & 0x0F) == 5 && (sense[12] == 0x20 || sense[12] == 0x24)) ||
      (format == 0x72 && io.sb_len_wr >= 4 && (sense[1] & 0x0F) == 5 && (sense[2] == 0x20 || sense[2] == 0x24)))
    return kRefused;
  /* CHECK CONDITION: the ATA status, from the ATA Status Return descriptor
   * or fixed-format sense; BSY, DF and ERR clear means done. */
  unsigned char status;
  if (format == 0x72 && io.sb_len_wr >= 22 && sense[8] == 0x09)
    status = sense[8 + 13];
  else if (format == 0x70 && io.sb_len_wr >= 14 && (sense[2] & 0x0F) <= 1)
    status = sense[4];
  else
    return kFailed;
  return (status & 0xA1) == 0 ? kDone : kFailed;
}

/* ---- the ID text ---- */

static char id_text[kDriveCount * (40 + 20 + 4)];
static size_t id_length;

static void add_field(const unsigned char *identify, size_t offset, size_t length) {
  char text[40];
  for (size_t i = 0; i < length; i += 2) {
    text[i] = (char)identify[offset + i + 1];
    text[i + 1] = (char)identify[offset + i];
  }
  size_t first = 0, last = length;
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  memcpy(id_text + id_length, text + first, last - first);
  id_length += last - first;
  memcpy(id_text + id_length, "\r\n", 2);
  id_length += 2;
}

static void query_drive(const struct disk *d) {
  static const unsigned char enable[7] = {0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
  static const unsigned char identify[7] = {0, 1, 1, 0, 0, 0xA0, 0xEC};
  unsigned char data[kSector];
  char node[PATH_MAX];
  snprintf(node, sizeof node, "/dev/%s", d->name);
  for (char *c = node; *c; ++c)
    if (*c == '!') *c = '/';
  int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  /* The 12-byte form where an sd disk refuses the 16-byte one: its opcode
   * means BLANK to an optical drive, which sd never names. */
  int twelve = 0;
  int enabled = ata(fd, twelve, enable, NULL);
  if (enabled == kRefused && strncmp(d->name, "sd", 2) == 0) enabled = ata(fd, twelve = 1, enable, NULL);
  if (enabled == kDone && ata(fd, twelve, identify, data) == kDone) {
    add_field(data, 54, 40);
    add_field(data, 20, 20);
  }
  close(fd);
}

/* ---- the file ---- */

static const char kIdFile[] = "HddID.txt";

/* Blocks every signal that can be blocked while the new file has a name. */
static void hold_ending_signals(sigset_t *previous) {
  sigset_t ending;
  sigfillset(&ending);
  sigprocmask(SIG_BLOCK, &ending, previous);
}

/* The folder, opened before the drives are queried, and the program's own
 * file in it. */
static int folder = -1;
static struct stat program;

static int open_folder(void) {
  char folder_path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", folder_path, sizeof folder_path - 1);
  if (n <= 0) return 1;
  folder_path[n] = '\0';
  char *slash = strrchr(folder_path, '/');
  *slash = '\0';
  struct stat entry;
  if (stat("/proc/self/exe", &program) != 0) return 1;
  folder = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fstatat(folder, slash + 1, &entry, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  return entry.st_dev != program.st_dev || entry.st_ino != program.st_ino;
}

/* Temporary files of a killed start: one listing of the folder; any found
 * would be removed under their lock, which costs nothing when there are
 * none. */
static void scan_for_leftovers(void) {
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  char buffer[16384];
  for (ssize_t got; (got = getdents64(listing, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const struct dirent64 *entry = (const struct dirent64 *)(buffer + at);
      if (strncmp(entry->d_name, ".HddID.txt.HddID-tmp", 20) == 0) {
        int fd = openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(folder, entry->d_name, 0);
        if (fd >= 0) close(fd);
      }
      at += entry->d_reclen;
    }
  }
  close(listing);
}

/* The new file takes the old one's extended attributes (its ACL among them)
 * and no other: what it inherited from the folder (a default ACL) goes
 * unless the old file had it too. The floor's folder gives none and its
 * old file has none, so both listings come back empty; a file that had
 * some would need them carried over, which the floor does not do. */
static int attributes_differ(int fd, ssize_t old_attributes) {
  ssize_t inherited = flistxattr(fd, NULL, 0);
  if (inherited < 0 && errno != ENOTSUP) return 1;
  return old_attributes > 0 || inherited > 0;
}

/* Where the folder cannot hold an unnamed file: a new name, created
 * exclusively, with the signals that would end the run blocked while it
 * exists, so that it is never left behind. */
static int write_named(const char *temporary, const struct stat *old, ssize_t old_attributes) {
  sigset_t previous;
  hold_ending_signals(&previous);
  int failed = 1;
  int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    failed = id_length != 0 && write(fd, id_text, id_length) != (ssize_t)id_length;
    failed |= fsync(fd) != 0;
    if (!failed && old != NULL) {
      failed |= fchown(fd, old->st_uid, old->st_gid) != 0;
      failed |= attributes_differ(fd, old_attributes);
      failed |= fchmod(fd, old->st_mode & 0777) != 0;
    }
    failed |= close(fd) != 0;
    failed = failed || renameat(folder, temporary, folder, kIdFile) != 0;
    if (failed) unlinkat(folder, temporary, 0);
  }
  sigprocmask(SIG_SETMASK, &previous, NULL);
  return failed;
}

static int write_unnamed(int fd, const char *temporary, const struct stat *old, ssize_t old_attributes) {
  int failed = id_length != 0 && write(fd, id_text, id_length) != (ssize_t)id_length;
  failed |= fsync(fd) != 0;
  if (!failed && old != NULL) {
    failed |= fchown(fd, old->st_uid, old->st_gid) != 0;
    failed |= attributes_differ(fd, old_attributes);
    failed |= fchmod(fd, old->st_mode & 0777) != 0;
  }
  if (failed) {
    close(fd);
    return 1;
  }
  /* From its link to its rename the new file has a name. */
  sigset_t previous;
  hold_ending_signals(&previous);
  failed = linkat(fd, "", folder, temporary, AT_EMPTY_PATH) != 0;
  if (!failed && renameat(folder, temporary, folder, kIdFile) != 0) {
    unlinkat(folder, temporary, 0);
    failed = 1;
  }
  sigprocmask(SIG_SETMASK, &previous, NULL);
  failed |= close(fd) != 0;
  return failed;
}

static int write_id_file(void) {
  static const char kTemporary[] = ".HddID.txt.HddID-tmp";
  /* A file size limit or a closed pipe fails the call instead of ending the run. */
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  struct stat found;
  const struct stat *old = NULL;
  ssize_t old_attributes = 0;
  if (fstatat(folder, kIdFile, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode)) {
    if (found.st_dev == program.st_dev && found.st_ino == program.st_ino) return 1;
    if (faccessat(folder, kIdFile, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return 1;
    old = &found;
  }
  scan_for_leftovers();
  if (old != NULL) {
    /* By the folder's descriptor as /proc shows it: the one way to name an
     * entry of an open folder to the calls that take a path. */
    char entry[64];
    snprintf(entry, sizeof entry, "/proc/self/fd/%d/%s", folder, kIdFile);
    old_attributes = llistxattr(entry, NULL, 0);
    if (old_attributes < 0 && errno != ENOTSUP) return 1;
  }
  int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 1;
  }
  int failed =
      fd >= 0 ? write_unnamed(fd, kTemporary, old, old_attributes) : write_named(kTemporary, old, old_attributes);
  failed = failed || fsync(folder) != 0;
  close(folder);
  return failed;
}

/* With --list it names the nodes of drives 0 to 7 instead, one a line, so
 * that the other tools are timed over the same disks. */
static int list_drive_nodes(void) {
  for (int drive = 0; drive < kDriveCount && drive < disk_count; ++drive) {
    printf("/dev/");
    for (const char *c = disks[drive].name; *c; ++c) putchar(*c == '!' ? '/' : *c);
    putchar('\n');
  }
  return 0;
}

int main(int argc, char **argv) {
  if (open_folder() != 0) return 1;
  list_disks();
  if (argc > 1 && strcmp(argv[1], "--list") == 0) return list_drive_nodes();
  for (int drive = 0; drive < kDriveCount && drive < disk_count; ++drive) query_drive(&disks[drive]);
  return write_id_file();
}
