/* startup_timer ROUNDS FRAME VARIANT [-- VARIANT]...
   VARIANT: [NAME=VALUE]... PROGRAM [ARG]...

   Runs each variant once per round, in an order that rotates with the round,
   with the bytes of the file FRAME waiting on its standard input. Writes
   "run <variant> <nanoseconds>" for every timed run and "reply <variant>
   <text>" with the body of each variant's last reply; a run that does not
   exit with status 0 stops it with status 1. A variant's NAME=VALUE words are
   added to this program's environment for it alone.

   The time runs from just before execve in the child to the return of the
   parent's wait: the program's own start, work and exit, without the
   spawner's. The child reads the clock after fork, so the copying of this
   small parent is left out too; the parent sleeps in wait meanwhile. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxVariants = 8, kMaxFrame = 8192, kMaxReply = 65536 };

struct variant {
  char** argv;
  char** envp;
  char reply[kMaxReply];
  size_t replySize;
};

static struct variant variants[kMaxVariants];
static int variantCount;
static char frame[kMaxFrame];
static size_t frameSize;

static int64_t nanoseconds(const struct timespec* t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

static void die(const char* what) {
  perror(what);
  exit(2);
}

static int pipeNoInherit(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  return fcntl(fds[0], F_SETFD, FD_CLOEXEC) | fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

/* This program's environment followed by the variant's NAME=VALUE words,
   which a dynamic loader reads before the inherited ones. */
static char** environmentWith(char** added, int count) {
  int inherited = 0;
  while (environ[inherited]) ++inherited;
  char** envp = calloc((size_t)(count + inherited + 1), sizeof *envp);
  if (!envp) die("calloc");
  memcpy(envp, added, (size_t)count * sizeof *envp);
  memcpy(envp + count, environ, (size_t)inherited * sizeof *envp);
  return envp;
}

/* Splits argv at "--" into variants; returns 0 when each has a program. */
static int parseVariants(int argc, char** argv) {
  int i = 0;
  while (i < argc && variantCount < kMaxVariants) {
    int first = i;
    while (i < argc && strchr(argv[i], '=') && argv[i][0] != '/') ++i;
    int program = i;
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    if (program == i) return -1;
    struct variant* v = &variants[variantCount++];
    v->envp = environmentWith(argv + first, program - first);
    v->argv = argv + program;
    if (i < argc) argv[i++] = NULL;
  }
  return i == argc && variantCount > 0 ? 0 : -1;
}

static void readFrame(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) die(path);
  frameSize = fread(frame, 1, sizeof frame, f);
  fclose(f);
}

/* One run of variant `v`; its time in nanoseconds, or -1 on a failed run. */
static int64_t runOnce(struct variant* v, volatile struct timespec* started) {
  int in[2], out[2];
  if (pipeNoInherit(in) != 0 || pipeNoInherit(out) != 0) die("pipe");
  if (write(in[1], frame, frameSize) != (ssize_t)frameSize) die("write");
  close(in[1]);
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || null < 0 || dup2(null, 2) < 0) _exit(126);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *started = now;
    execve(v->argv[0], v->argv, v->envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) die("waitpid");
  struct timespec ended;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  v->replySize = 0;
  ssize_t n;
  while ((n = read(out[0], v->reply + v->replySize, sizeof v->reply - v->replySize)) > 0) v->replySize += (size_t)n;
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s exited with status %d\n", v->argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  struct timespec start = *started;
  return nanoseconds(&ended) - nanoseconds(&start);
}

int main(int argc, char** argv) {
  if (argc < 4 || parseVariants(argc - 3, argv + 3) != 0) {
    fprintf(stderr, "usage: startup_timer ROUNDS FRAME [NAME=VALUE]... PROGRAM [ARG]... [-- ...]\n");
    return 2;
  }
  long rounds = strtol(argv[1], NULL, 10);
  readFrame(argv[2]);
  volatile struct timespec* started = mmap(NULL, sizeof *started, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANON, -1, 0);
  if (started == MAP_FAILED) die("mmap");
  for (int i = 0; i < variantCount; ++i) {  // warm the caches
    if (runOnce(&variants[i], started) < 0) return 1;
  }
  for (long round = 0; round < rounds; ++round) {
    for (int k = 0; k < variantCount; ++k) {
      int i = (int)((round + k) % variantCount);
      int64_t elapsed = runOnce(&variants[i], started);
      if (elapsed < 0) return 1;
      printf("run %d %lld\n", i, (long long)elapsed);
    }
  }
  for (int i = 0; i < variantCount; ++i) {
    const size_t header = 4;
    size_t body = variants[i].replySize > header ? variants[i].replySize - header : 0;
    printf("reply %d %.*s\n", i, (int)body, variants[i].reply + header);
  }
  return 0;
}
