/* The floor of a start: the least a program can do for the same result.
 *
 * It finds the machine's whole disks in /sys/block as the program does
 * (resolving each entry, reading hidden, dev and device/type, ordering them
 * by their place under /sys/devices), so that drive N is the same disk for
 * both. For each of the first eight it opens the node, checks the device
 * number, sends IDENTIFY DEVICE (the program's version probe), SMART ENABLE
 * OPERATIONS and IDENTIFY DEVICE as ATA PASS-THROUGH (16) over SG_IO, falling
 * back to the 12-byte CDB where the program does, and closes it. Then it
 * replaces HddID.txt beside itself the way the program does: an exclusive
 * new file, its mode kept from the old one, written, flushed, renamed over
 * the old file, and the folder flushed.
 *
 * Built static with the C library only: no loader, no C++ runtime, no
 * allocation beyond the C library's own. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

enum { kMaxDisks = 64, kDriveCount = 8, kSector = 512 };

struct disk {
  char name[NAME_MAX + 1];
  char position[PATH_MAX];
  char dev[32];
  int scsi_type;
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

static int read_first_line(const char *dir, const char *file, char *out, size_t size) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%s", dir, file);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, out, size - 1);
  close(fd);
  if (n <= 0) return 0;
  out[n] = '\0';
  out[strcspn(out, "\n")] = '\0';
  return 1;
}

static void add_disk(const char *name, const char *devices) {
  char entry[PATH_MAX], resolved[PATH_MAX], line[32];
  struct disk *d = &disks[disk_count];
  if (excluded(name) || disk_count == kMaxDisks) return;
  snprintf(entry, sizeof entry, "/sys/block/%s", name);
  if (realpath(entry, resolved) == NULL) return;
  size_t root = strlen(devices);
  if (strncmp(resolved, devices, root) != 0 || resolved[root] != '/') return;
  const char *position = resolved + root + 1;
  if (strncmp(position, "virtual", 7) == 0 && (position[7] == '/' || position[7] == '\0')) return;
  if (read_first_line(resolved, "hidden", line, sizeof line) && strcmp(line, "1") == 0) return;
  if (!read_first_line(resolved, "dev", d->dev, sizeof d->dev)) return;
  d->scsi_type = read_first_line(resolved, "device/type", line, sizeof line) ? atoi(line) : -1;
  if (d->scsi_type == 5) return; /* optical */
  snprintf(d->name, sizeof d->name, "%s", name);
  snprintf(d->position, sizeof d->position, "%s", position);
  ++disk_count;
}

static void list_disks(void) {
  char devices[PATH_MAX];
  if (realpath("/sys/devices", devices) == NULL) return;
  DIR *dir = opendir("/sys/block");
  if (dir == NULL) return;
  for (struct dirent *e; (e = readdir(dir)) != NULL;)
    if (e->d_name[0] != '.') add_disk(e->d_name, devices);
  closedir(dir);
  sort_disks();
}

/* ---- the three ATA commands ---- */

enum outcome { kDone, kNotSupported, kFailed };

static enum outcome pass_through(int fd, int twelve, const unsigned char regs[7], int data_in, unsigned char *data) {
  /* regs: features, count, lba low, mid, high, device, command */
  unsigned char protocol = data_in ? 4 << 1 : 3 << 1;
  unsigned char transfer = data_in ? 0x08 | 0x04 | 0x02 : 0x20;
  unsigned char cdb16[16] = {0x85,    protocol, transfer, 0, regs[0], 0,       regs[1], 0,
                             regs[2], 0,        regs[3],  0, regs[4], regs[5], regs[6], 0};
  unsigned char cdb12[12] = {0xA1,    protocol, transfer, regs[0], regs[1], regs[2],
                             regs[3], regs[4],  regs[5],  regs[6], 0,       0};
  unsigned char sense[32] = {0};
  sg_io_hdr_t io = {.interface_id = 'S',
                    .cmdp = twelve ? cdb12 : cdb16,
                    .cmd_len = twelve ? 12 : 16,
                    .sbp = sense,
                    .mx_sb_len = sizeof sense,
                    .timeout = 15000,
                    .dxfer_direction = data_in ? SG_DXFER_FROM_DEV : SG_DXFER_NONE,
                    .dxferp = data_in ? data : NULL,
                    .dxfer_len = data_in ? kSector : 0};
  if (ioctl(fd, SG_IO, &io) != 0) return kNotSupported;
  if (io.host_status != 0 || (io.driver_status & 0x07) != 0 || io.resid != 0) return kFailed;
  if (io.status == 0) return kDone;
  if (io.status != 2) return kFailed;
  /* CHECK CONDITION: the non-data command's ATA status, in descriptor or
   * fixed format sense data. */
  unsigned char status;
  if ((sense[0] & 0x7F) == 0x72 && io.sb_len_wr >= 22 && sense[8] == 0x09)
    status = sense[8 + 13];
  else if ((sense[0] & 0x7F) == 0x70 && io.sb_len_wr >= 14)
    status = sense[4];
  else
    return kFailed;
  return (status & 0xA1) == 0 ? kDone : kFailed; /* BSY, DF, ERR */
}

static enum outcome ata(int fd, int twelve_allowed, const unsigned char regs[7], int data_in, unsigned char *data) {
  enum outcome o = pass_through(fd, 0, regs, data_in, data);
  if (o == kNotSupported && twelve_allowed) o = pass_through(fd, 1, regs, data_in, data);
  return o;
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
  static const unsigned char probe[7] = {0, 1, 0, 0, 0, 0xA0, 0xEC};
  static const unsigned char enable[7] = {0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
  static const unsigned char identify[7] = {0, 1, 1, 0, 0, 0xA0, 0xEC};
  unsigned char data[kSector];
  char node[PATH_MAX], number[32];
  snprintf(node, sizeof node, "/dev/%s", d->name);
  for (char *c = node; *c; ++c)
    if (*c == '!') *c = '/';
  int fd = open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  int twelve = d->scsi_type == 0 || d->scsi_type == 0x0E;
  if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
    snprintf(number, sizeof number, "%u:%u", major(st.st_rdev), minor(st.st_rdev));
    if (strcmp(number, d->dev) == 0 && ata(fd, twelve, probe, 1, data) == kDone &&
        ata(fd, twelve, enable, 0, NULL) == kDone && ata(fd, twelve, identify, 1, data) == kDone) {
      add_field(data, 54, 40);
      add_field(data, 20, 20);
    }
  }
  close(fd);
}

/* ---- the file ---- */

static int write_id_file(void) {
  char folder[PATH_MAX], target[PATH_MAX + 16], temporary[PATH_MAX + 16];
  ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 1);
  if (n <= 0) return 1;
  folder[n] = '\0';
  *strrchr(folder, '/') = '\0';
  snprintf(target, sizeof target, "%s/HddID.txt", folder);
  snprintf(temporary, sizeof temporary, "%s/.HddID.txt.tmp", folder);
  int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  struct stat old;
  if (lstat(target, &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  int failed = id_length != 0 && write(fd, id_text, id_length) != (ssize_t)id_length;
  failed |= fsync(fd) != 0;
  failed |= close(fd) != 0;
  if (failed || rename(temporary, target) != 0) {
    unlink(temporary);
    return 1;
  }
  fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return 0;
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
  list_disks();
  if (argc > 1 && strcmp(argv[1], "--list") == 0) return list_drive_nodes();
  for (int drive = 0; drive < kDriveCount && drive < disk_count; ++drive) query_drive(&disks[drive]);
  return write_id_file();
}
