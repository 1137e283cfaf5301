/*
 * lumbra-test-faultfs: a FUSE file system for tests that serves one read-only
 * file holding the bytes of an image, and fails the reads the test asks for.
 *
 *   lumbra-test-faultfs MOUNTPOINT --image FILE [--name NAME] [--fail OFFSET:LENGTH]...
 *                       [--direct-io] [--short-read BYTES] [--allow-other]
 *                       [--attr-timeout SECONDS] [--log FILE] [--fail-delay-ms MS]
 *
 * A read that overlaps a failing range returns EIO. With --direct-io every read
 * reaches this program as the kernel issued it, so the failure is exact to the
 * byte (a loop device over the file then fails sector by sector); without it the
 * page cache reads whole pages and readahead windows, as a card reader behind the
 * page cache does. --short-read returns at most that many bytes a read.
 * --attr-timeout sets how long the kernel keeps names and attributes before it
 * asks again (an hour unless given; 0 asks at every use). --log appends a line
 * "OFFSET LENGTH ok" or "OFFSET LENGTH EIO" for every read the kernel asks,
 * as asked (before --short-read cuts it), so a test can count what a reader
 * asked of the source. --fail-delay-ms makes each failing read take that long
 * before it fails, as a card reader's retries do.
 *
 * SIGUSR1 makes every later request wait until SIGUSR2 (a server that stops
 * answering, as a dead network share does); SIGTERM, SIGINT or an unmount end
 * the program. It runs in the foreground, single-threaded, and prints "ready"
 * on standard output once the mount is in place.
 */
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct fault_range {
  uint64_t offset;
  uint64_t length;
};

static struct {
  int imageFd;
  const char *name;
  struct fault_range *faults;
  size_t faultCount;
  int directIo;
  size_t shortRead;
  uint64_t size;
  double attrTimeout;
  FILE *log;
  unsigned failDelayMs;
} state;

static volatile sig_atomic_t held;

static void onHold(int sig) { held = (sig == SIGUSR1); }

/* A held server answers nothing; the kernel's request waits with it. */
static void waitWhileHeld(void) {
  struct fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
  while (held && !fuse_session_exited(session)) pause();
}

static int isTheFile(const char *path) {
  return path[0] == '/' && strcmp(path + 1, state.name) == 0;
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  waitWhileHeld();
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_ino = 1;
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!isTheFile(path)) return -ENOENT;
  st->st_ino = 2;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = (off_t)state.size;
  return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  waitWhileHeld();
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, state.name, NULL, 0, 0);
  return 0;
}

static int fs_opendir(const char *path, struct fuse_file_info *fi) {
  (void)fi;
  waitWhileHeld();
  return strcmp(path, "/") == 0 ? 0 : -ENOENT;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
  waitWhileHeld();
  if (!isTheFile(path)) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  fi->direct_io = state.directIo ? 1 : 0;
  fi->keep_cache = state.directIo ? 0 : 1;
  return 0;
}

static int fs_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)fi;
  waitWhileHeld();
  if (!isTheFile(path)) return -ENOENT;
  if (offset < 0) return -EINVAL;
  uint64_t start = (uint64_t)offset;
  if (start >= state.size) return 0;
  if (size > state.size - start) size = (size_t)(state.size - start);
  const size_t asked = size;
  if (state.shortRead > 0 && size > state.shortRead) size = state.shortRead;
  for (size_t i = 0; i < state.faultCount; ++i) {
    const struct fault_range *f = &state.faults[i];
    if (start < f->offset + f->length && f->offset < start + size) {
      if (state.log) fprintf(state.log, "%" PRIu64 " %zu EIO\n", start, asked);
      if (state.failDelayMs > 0) usleep(state.failDelayMs * 1000u);
      return -EIO;
    }
  }
  if (state.log) fprintf(state.log, "%" PRIu64 " %zu ok\n", start, asked);
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(state.imageFd, buf + done, size - done, (off_t)(start + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) break;
    done += (size_t)got;
  }
  return (int)done;
}

static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  /* The file keeps one inode number for the whole mount: without it the
     library numbers a node anew each time the kernel forgets it (under
     memory pressure, on a busy machine), and a reader that knows a source
     by its device and inode would take it for another file. */
  cfg->use_ino = 1;
  cfg->direct_io = state.directIo ? 1 : 0;
  cfg->kernel_cache = state.directIo ? 0 : 1;
  cfg->attr_timeout = state.attrTimeout;
  cfg->entry_timeout = state.attrTimeout;
  printf("ready\n");
  fflush(stdout);
  return NULL;
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .opendir = fs_opendir,
    .open = fs_open,
    .read = fs_read,
    .init = fs_init,
};

static int parseUnsigned(const char *text, uint64_t *out) {
  char *end = NULL;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return -1;
  *out = (uint64_t)value;
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: lumbra-test-faultfs MOUNTPOINT --image FILE [--name NAME] [--fail OFFSET:LENGTH]...\n"
          "                           [--direct-io] [--short-read BYTES] [--allow-other]\n"
          "                           [--attr-timeout SECONDS] [--log FILE] [--fail-delay-ms MS]\n");
  return 2;
}

int main(int argc, char **argv) {
  const char *mountpoint = NULL;
  const char *image = NULL;
  int allowOther = 0;
  state.name = "disk.img";
  state.attrTimeout = 3600;
  state.faults = calloc((size_t)argc, sizeof *state.faults);
  if (state.faults == NULL) return 1;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *value = (i + 1 < argc) ? argv[i + 1] : NULL;
    if (strcmp(arg, "--image") == 0 && value) {
      image = value;
      ++i;
    } else if (strcmp(arg, "--name") == 0 && value) {
      if (value[0] == '\0' || strchr(value, '/') != NULL) return usage();
      state.name = value;
      ++i;
    } else if (strcmp(arg, "--fail") == 0 && value) {
      char copy[64];
      if (strlen(value) >= sizeof copy) return usage();
      strcpy(copy, value);
      char *colon = strchr(copy, ':');
      if (colon == NULL) return usage();
      *colon = '\0';
      struct fault_range *f = &state.faults[state.faultCount];
      if (parseUnsigned(copy, &f->offset) != 0 || parseUnsigned(colon + 1, &f->length) != 0 || f->length == 0)
        return usage();
      ++state.faultCount;
      ++i;
    } else if (strcmp(arg, "--short-read") == 0 && value) {
      uint64_t bytes = 0;
      if (parseUnsigned(value, &bytes) != 0 || bytes == 0) return usage();
      state.shortRead = (size_t)bytes;
      ++i;
    } else if (strcmp(arg, "--attr-timeout") == 0 && value) {
      uint64_t seconds = 0;
      if (parseUnsigned(value, &seconds) != 0) return usage();
      state.attrTimeout = (double)seconds;
      ++i;
    } else if (strcmp(arg, "--log") == 0 && value) {
      state.log = fopen(value, "ae");
      if (state.log == NULL) {
        fprintf(stderr, "lumbra-test-faultfs: cannot open %s: %s\n", value, strerror(errno));
        return 1;
      }
      /* Each line whole as it is written, so the test reads every read so far. */
      setvbuf(state.log, NULL, _IOLBF, 0);
      ++i;
    } else if (strcmp(arg, "--fail-delay-ms") == 0 && value) {
      uint64_t ms = 0;
      if (parseUnsigned(value, &ms) != 0 || ms > 60000) return usage();
      state.failDelayMs = (unsigned)ms;
      ++i;
    } else if (strcmp(arg, "--direct-io") == 0) {
      state.directIo = 1;
    } else if (strcmp(arg, "--allow-other") == 0) {
      allowOther = 1;
    } else if (arg[0] != '-' && mountpoint == NULL) {
      mountpoint = arg;
    } else {
      return usage();
    }
  }
  if (mountpoint == NULL || image == NULL) return usage();
  state.imageFd = open(image, O_RDONLY | O_CLOEXEC);
  if (state.imageFd < 0) {
    fprintf(stderr, "lumbra-test-faultfs: cannot open %s: %s\n", image, strerror(errno));
    return 1;
  }
  struct stat st;
  if (fstat(state.imageFd, &st) != 0) return 1;
  state.size = (uint64_t)st.st_size;

  struct sigaction hold;
  memset(&hold, 0, sizeof hold);
  hold.sa_handler = onHold;
  sigemptyset(&hold.sa_mask);
  sigaction(SIGUSR1, &hold, NULL);
  sigaction(SIGUSR2, &hold, NULL);

  char *fuseArgv[8];
  int fuseArgc = 0;
  fuseArgv[fuseArgc++] = argv[0];
  fuseArgv[fuseArgc++] = "-f";
  fuseArgv[fuseArgc++] = "-s";
  fuseArgv[fuseArgc++] = "-o";
  fuseArgv[fuseArgc++] = allowOther ? "ro,fsname=faultfs,subtype=faultfs,allow_other"
                                    : "ro,fsname=faultfs,subtype=faultfs";
  fuseArgv[fuseArgc++] = (char *)mountpoint;
  fuseArgv[fuseArgc] = NULL;
  int status = fuse_main(fuseArgc, fuseArgv, &operations, NULL);
  close(state.imageFd);
  if (state.log) fclose(state.log);
  free(state.faults);
  return status;
}
