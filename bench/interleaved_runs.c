/* SPDX-License-Identifier: MIT */
/* Runs several commands one after another, one run of each in turn, many
   times over, and prints each one's median and quartiles of wall time per
   run, from fork to the end of the wait, and the median and quartiles of the
   first command's time over its time in the same turn. Interleaving run by run makes every command
   see the same machine load. Standard output of the commands goes to
   /dev/null. Each turn starts with the next command, so that no command
   always follows the same one. In an argument, %d stands for the number of
   the turn (from 0), so that every run can have names of its own, such as a
   source s%d.raw whose result s%d.OUT does not exist yet.

   usage: interleaved_runs TURNS COMMAND [ARG...] [-- COMMAND [ARG...]]... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_commands = 16 };

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int compare(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

enum { max_args = 32 };

/* argv with %d replaced by the turn's number, in buffers of its own. */
static void expand(char **argv, int turn, char *out[max_args + 1], char text[max_args][256]) {
  int i = 0;
  for (; argv[i] != NULL && i < max_args; ++i) {
    const char *mark = strstr(argv[i], "%d");
    if (mark == NULL) {
      out[i] = argv[i];
    } else {
      snprintf(text[i], sizeof text[i], "%.*s%d%s", (int)(mark - argv[i]), argv[i], turn, mark + 2);
      out[i] = text[i];
    }
  }
  out[i] = NULL;
}

static double run(char **command, int turn, int quiet) {
  char *argv[max_args + 1];
  static char text[max_args][256];
  expand(command, turn, argv, text);
  const double start = now_us();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(quiet, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  return now_us() - start;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: interleaved_runs TURNS COMMAND [ARG...] [-- COMMAND [ARG...]]...\n");
    return 2;
  }
  const int turns = atoi(argv[1]);
  char **commands[max_commands];
  int count = 0;
  commands[count++] = &argv[2];
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0 && count < max_commands) {
      argv[i] = NULL;
      commands[count++] = &argv[i + 1];
    }
  }
  const int quiet = open("/dev/null", O_WRONLY);
  double *times = calloc((size_t)(turns * count), sizeof *times);
  double *ratios = calloc((size_t)(turns * count), sizeof *ratios);
  for (int t = 0; t < turns; ++t) {
    /* Each turn starts one command further on, so that none always runs
       right after the same one. */
    for (int k = 0; k < count; ++k) {
      const int c = (t + k) % count;
      times[c * turns + t] = run(commands[c], t, quiet);
    }
    for (int c = 0; c < count; ++c) {
      ratios[c * turns + t] = times[t] / times[c * turns + t];
    }
  }
  for (int c = 0; c < count; ++c) {
    qsort(times + c * turns, (size_t)turns, sizeof *times, compare);
    qsort(ratios + c * turns, (size_t)turns, sizeof *ratios, compare);
    const double *v = times + c * turns, *r = ratios + c * turns;
    const char *name = strrchr(commands[c][0], '/') != NULL ? strrchr(commands[c][0], '/') + 1 : commands[c][0];
    printf("%-28s median %7.1f us (quartiles %7.1f %7.1f)   first / this %.3f (quartiles %.3f %.3f)\n",
           name, v[turns / 2], v[turns / 4], v[3 * turns / 4], r[turns / 2], r[turns / 4],
           r[3 * turns / 4]);
  }
  return 0;
}
