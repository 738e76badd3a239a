/* Times commands start by start, alternating: each round runs every command
 * once, the order reversed every other round, so that a swing of the
 * machine's load falls on all of them alike. A command's ratio to the first
 * (the reference) is taken within each round, and the median of those
 * ratios, with its quartiles, is what the benchmark reports.
 *
 *   alternate RUNS WARMUP OUT.tsv -- LABEL PROGRAM ARG... -- LABEL PROGRAM ARG...
 *
 * Each command is run directly (no shell; PROGRAM looked up in PATH unless
 * it has a slash), its output to /dev/null; a command's failure does not
 * stop the run (the peers' opens fail on the host), but one that cannot be
 * started (status 127) does. OUT.tsv gets one line per command: label, runs, mean and standard
 * deviation in seconds, and the median, first and third quartile of its
 * time over the reference's in the same round.
 *
 * Plain C and static, so that it runs in the benchmark VM without a
 * library. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 8 };

struct command {
  const char *label;
  char **argv;
  double *seconds;
};

static struct command commands[kMaxCommands];
static int command_count;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double run_once(const struct command *c) {
  const double start = now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(c->argv[0], c->argv);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    perror("alternate");
    exit(1);
  }
  const double seconds = now() - start;
  /* A command that could not be started would be timed as a fast one. */
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    fprintf(stderr, "alternate: %s could not be run\n", c->argv[0]);
    exit(1);
  }
  return seconds;
}

static int compare_doubles(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

/* The value at fraction q of the sorted values, interpolated. */
static double quantile(const double *sorted, int n, double q) {
  const double at = q * (n - 1);
  const int below = (int)at;
  if (below + 1 >= n) return sorted[n - 1];
  return sorted[below] + (at - below) * (sorted[below + 1] - sorted[below]);
}

int main(int argc, char **argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: alternate RUNS WARMUP OUT.tsv -- LABEL PROGRAM ARG... [-- ...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]), warmup = atoi(argv[2]);
  if (runs < 1 || warmup < 0) return 2;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    if (command_count == kMaxCommands || i + 2 >= argc) return 2;
    argv[i] = NULL; /* ends the previous command's arguments */
    commands[command_count].label = argv[i + 1];
    commands[command_count].argv = &argv[i + 2];
    commands[command_count].seconds = calloc((size_t)runs, sizeof(double));
    ++command_count;
  }

  for (int round = -warmup; round < runs; ++round) {
    for (int k = 0; k < command_count; ++k) {
      const int i = (round & 1) ? command_count - 1 - k : k;
      const double seconds = run_once(&commands[i]);
      if (round >= 0) commands[i].seconds[round] = seconds;
    }
  }

  FILE *out = fopen(argv[3], "w");
  if (out == NULL) {
    perror(argv[3]);
    return 1;
  }
  fprintf(out, "label\truns\tmean_s\tsd_s\tratio_median\tratio_q1\tratio_q3\n");
  double *ratios = calloc((size_t)runs, sizeof(double));
  for (int i = 0; i < command_count; ++i) {
    double sum = 0, squares = 0;
    for (int r = 0; r < runs; ++r) {
      sum += commands[i].seconds[r];
      ratios[r] = commands[i].seconds[r] / commands[0].seconds[r];
    }
    const double mean = sum / runs;
    for (int r = 0; r < runs; ++r) squares += (commands[i].seconds[r] - mean) * (commands[i].seconds[r] - mean);
    qsort(ratios, (size_t)runs, sizeof(double), compare_doubles);
    fprintf(out, "%s\t%d\t%.6f\t%.6f\t%.4f\t%.4f\t%.4f\n", commands[i].label, runs, mean,
            runs > 1 ? sqrt(squares / (runs - 1)) : 0.0, quantile(ratios, runs, 0.5), quantile(ratios, runs, 0.25),
            quantile(ratios, runs, 0.75));
  }
  return fclose(out) == 0 ? 0 : 1;
}
