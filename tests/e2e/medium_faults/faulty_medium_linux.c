// A medium that fails on purpose, for the tests: a FUSE file system holding one file, "medium",
// whose bytes are those of a backing image file, and which fails the way a worn or pulled card
// does once a chosen offset is reached. A loop device over that file is the test's USB stick.
//
//   varnel_faulty_medium -o backing=IMAGE[,FAULT=OFFSET...] MOUNTPOINT
//
// Faults (offsets in bytes of the medium; a request counts when any of its bytes lies at or past
// the offset; each may be given once):
//   eio_write_at=N      writes fail with EIO
//   enospc_past=N       writes fail with ENOSPC (nothing more fits)
//   eio_write_after=N   writes fail with EIO once N bytes in all have been written
//   vanish_at=N         the daemon ends at once without answering: the medium is gone
//   stall_at=N          the write waits, unanswered, until the daemon gets SIGUSR1 (or ends)
//   flip_read_at=N      the byte at N reads back inverted (the medium does not keep it)
//   eio_read_at=N       reads fail with EIO
//
// The file is opened with direct I/O, so every read and write reaches this daemon (nothing is
// answered from the page cache) and a failure arrives with the request that met it. Runs in the
// foreground, single-threaded; ends on SIGTERM or when unmounted.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define NO_FAULT UINT64_MAX

struct options {
  const char* backing;
  char* eio_write_at;
  char* enospc_past;
  char* eio_write_after;
  char* vanish_at;
  char* stall_at;
  char* flip_read_at;
  char* eio_read_at;
};

static struct options opts;
static int backing_fd = -1;
static uint64_t medium_size;
static uint64_t eio_write_at = NO_FAULT, enospc_past = NO_FAULT, eio_write_after = NO_FAULT, vanish_at = NO_FAULT,
                stall_at = NO_FAULT, flip_read_at = NO_FAULT, eio_read_at = NO_FAULT;
static uint64_t written_total;
static volatile sig_atomic_t released;

static const char kName[] = "/medium";

#define OPT(t, p) {t, offsetof(struct options, p), 1}
static const struct fuse_opt option_spec[] = {
    OPT("backing=%s", backing),           OPT("eio_write_at=%s", eio_write_at),
    OPT("enospc_past=%s", enospc_past),   OPT("eio_write_after=%s", eio_write_after),
    OPT("vanish_at=%s", vanish_at),       OPT("stall_at=%s", stall_at),
    OPT("flip_read_at=%s", flip_read_at), OPT("eio_read_at=%s", eio_read_at),
    FUSE_OPT_END};

static int offset_of(const char* text, uint64_t* out) {
  if (text == NULL) return 0;
  char* end = NULL;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    fprintf(stderr, "varnel_faulty_medium: bad offset %s\n", text);
    return -1;
  }
  *out = (uint64_t)v;
  return 0;
}

// Whether [off, off + n) reaches `at`.
static int reaches(uint64_t at, off_t off, size_t n) { return at != NO_FAULT && (uint64_t)off + n > at; }

static void on_release(int sig) {
  (void)sig;
  released = 1;
}

static void* medium_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->direct_io = 1;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  return NULL;
}

static int medium_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, kName) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = (off_t)medium_size;
  st->st_blksize = 4096;
  st->st_blocks = (blkcnt_t)(medium_size / 512);
  return 0;
}

static int medium_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                          enum fuse_readdir_flags flags) {
  (void)off;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, kName + 1, NULL, 0, 0);
  return 0;
}

static int medium_open(const char* path, struct fuse_file_info* fi) {
  if (strcmp(path, kName) != 0) return -ENOENT;
  fi->direct_io = 1;
  return 0;
}

static int medium_read(const char* path, char* buf, size_t n, off_t off, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  if (reaches(eio_read_at, off, n)) return -EIO;
  ssize_t got = pread(backing_fd, buf, n, off);
  if (got < 0) return -errno;
  if (flip_read_at != NO_FAULT && flip_read_at >= (uint64_t)off && flip_read_at < (uint64_t)off + (uint64_t)got) {
    buf[flip_read_at - (uint64_t)off] = (char)~buf[flip_read_at - (uint64_t)off];
  }
  return (int)got;
}

static int medium_write(const char* path, const char* buf, size_t n, off_t off, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  if (reaches(vanish_at, off, n)) _exit(0);
  if (reaches(stall_at, off, n)) {
    struct fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (!released && !fuse_session_exited(session)) nanosleep(&pause, NULL);
  }
  if (reaches(eio_write_at, off, n)) return -EIO;
  if (reaches(enospc_past, off, n)) return -ENOSPC;
  if (eio_write_after != NO_FAULT && written_total + n > eio_write_after) return -EIO;
  if ((uint64_t)off + n > medium_size) return -ENOSPC;
  ssize_t put = pwrite(backing_fd, buf, n, off);
  if (put < 0) return -errno;
  written_total += (uint64_t)put;
  return (int)put;
}

static int medium_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  return (datasync ? fdatasync(backing_fd) : fsync(backing_fd)) == 0 ? 0 : -errno;
}

static int medium_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  return (uint64_t)size == medium_size ? 0 : -EPERM;
}

static const struct fuse_operations operations = {
    .getattr = medium_getattr,
    .truncate = medium_truncate,
    .open = medium_open,
    .read = medium_read,
    .write = medium_write,
    .fsync = medium_fsync,
    .readdir = medium_readdir,
    .init = medium_init,
};

int main(int argc, char* argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &opts, option_spec, NULL) != 0) return 2;
  if (opts.backing == NULL) {
    fprintf(stderr, "usage: varnel_faulty_medium -o backing=IMAGE[,FAULT=OFFSET...] MOUNTPOINT\n");
    return 2;
  }
  if (offset_of(opts.eio_write_at, &eio_write_at) || offset_of(opts.enospc_past, &enospc_past) ||
      offset_of(opts.eio_write_after, &eio_write_after) || offset_of(opts.vanish_at, &vanish_at) ||
      offset_of(opts.stall_at, &stall_at) || offset_of(opts.flip_read_at, &flip_read_at) ||
      offset_of(opts.eio_read_at, &eio_read_at)) {
    return 2;
  }
  backing_fd = open(opts.backing, O_RDWR | O_CLOEXEC);
  struct stat st;
  if (backing_fd < 0 || fstat(backing_fd, &st) != 0) {
    perror(opts.backing);
    return 1;
  }
  medium_size = (uint64_t)st.st_size;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_release;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, NULL);
  // Foreground, one thread: the faults happen in the order the requests arrive.
  if (fuse_opt_add_arg(&args, "-f") != 0 || fuse_opt_add_arg(&args, "-s") != 0) return 1;
  int rc = fuse_main(args.argc, args.argv, &operations, NULL);
  fuse_opt_free_args(&args);
  return rc;
}
