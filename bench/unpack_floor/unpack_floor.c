// unpack_floor: what the file system alone costs a one-thread unpack, with no decoding at all.
//
//   cc -O2 -o /tmp/unpack_floor bench/unpack_floor/unpack_floor.c
//   build/bench/bench/archive_bench make-archive /tmp/big.bin
//   build/bench/binrepack unpack -q /tmp/big.bin /tmp/big.bin_extract
//   taskset -c 12 /tmp/unpack_floor /tmp/big.bin /tmp/big.bin_extract 11 [INFLATE_MS]
//
// Reads the file list of the unpacked folder and the size of every file listed, then, in
// alternating rounds (the order reversed every other round), writes files of the same names and
// sizes into an empty folder beside the unpacked one in several ways, and reaches each entry's
// stored bytes in the archive as unpack does (one read each) and by mapping the archive. Prints
// the median of each way, and the floor: the cheaper way to the archive's bytes plus the
// cheapest way to create and write the files. With INFLATE_MS (the inflate time that
// `archive_bench unpack-overhead` prints in the same minutes: the machine's load moves every
// figure), also that floor against the budget of a ratio of 1.1, 0.1 times the inflate time.
// Linux only.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFiles = 100000, kMaxRounds = 101 };

struct Entry {
  char name[64];
  long long offset;  // header position in the archive
  long long stored;  // bytes after the header
  size_t size;
};

// What every file is written from: one buffer of the largest file's size, filled once, so that
// its bytes are in the cache as a just decoded entry's are.
static unsigned char* content;
// The same bytes at an address that direct writes take, with room for the last block.
static unsigned char* aligned;

static struct Entry entries[kMaxFiles];
static int entry_count;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void Fail(const char* what, const char* name) {
  fprintf(stderr, "unpack_floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void LoadFolder(const char* folder) {
  char path[8192];
  snprintf(path, sizeof path, "%s/_filelist.txt", folder);
  FILE* list = fopen(path, "r");
  if (!list) Fail("cannot open", path);
  char line[512];
  while (fgets(line, sizeof line, list) && entry_count < kMaxFiles) {
    struct Entry* e = &entries[entry_count];
    int index;
    if (sscanf(line, "%llx\t%d\t%63[^\t]\t%lld", &e->offset, &index, e->name, &e->stored) != 4) {
      continue;
    }
    snprintf(path, sizeof path, "%s/%s", folder, e->name);
    struct stat info;
    if (stat(path, &info) != 0) Fail("cannot look at", path);
    e->size = (size_t)info.st_size;
    ++entry_count;
  }
  fclose(list);
  size_t largest = 1;
  for (int i = 0; i < entry_count; ++i) {
    if (entries[i].size > largest) largest = entries[i].size;
  }
  content = malloc(largest);
  if (!content) Fail("out of memory for", "the content");
  for (size_t i = 0; i < largest; ++i) content[i] = (unsigned char)(i * 7 + (i >> 9));
  if (posix_memalign((void**)&aligned, 4096, (largest + 4095) & ~(size_t)4095) != 0) {
    Fail("out of memory for", "the content");
  }
  memcpy(aligned, content, largest);
  if (entry_count == 0) {
    fprintf(stderr, "unpack_floor: no entries listed in %s/_filelist.txt\n", folder);
    exit(1);
  }
}

static void EmptyFolder(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return;
  struct dirent* item;
  while ((item = readdir(dir)) != NULL) {
    if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0) {
      unlinkat(dirfd(dir), item->d_name, 0);
    }
  }
  closedir(dir);
  rmdir(folder);
}

static void WriteAll(int fd, const unsigned char* data, size_t size, const char* name) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) Fail("cannot write", name);
    data += put;
    size -= (size_t)put;
  }
}

enum Way {
  kRead,         // each entry's stored bytes read with one pread into one buffer, as unpack does
  kCreate,       // each file created and closed, nothing written
  kCreateWrite,  // created where nothing is (O_CREAT|O_EXCL, relative to the folder), one write
  kUnnamed,      // written unnamed (O_TMPFILE), then linked by its descriptor: nothing half
                 // written ever has the entry's name
  kAsUnpack,     // what unpack does per entry besides decoding: a look at the name, an unnamed
                 // file in the folder by its path, one write, the link by path, the list line
  kFallocate,    // created, its space allocated (fallocate), one write
  kMmap,         // created, sized (ftruncate), mapped and copied into
  kDirect,       // created for direct writes (O_DIRECT, no page cache): one write of the size
                 // rounded up to 4096 bytes, then cut to the size (ftruncate)
  kMapArchive,   // the archive mapped instead of read (MAP_POPULATE), then unmapped
  kWayCount
};

static const char* const kWayNames[kWayCount] = {
    "read the archive (pread)", "create only",
    "create + write",           "unnamed + write + link",
    "as unpack, no decode",     "create + fallocate + write",
    "create + mmap + copy",     "create + O_DIRECT write",
    "map the archive (mmap)",
};

static double Run(enum Way way, const char* archive, const char* out) {
  static unsigned char* buffer;
  static size_t buffer_size;
  mkdir(out, 0777);
  const int folder = open(out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) Fail("cannot open", out);
  const double start = Now();
  int list = -1;
  if (way == kAsUnpack) {
    list = openat(folder, "_filelist.txt", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (list < 0) Fail("cannot create the list in", out);
  }
  const int source = way == kRead ? open(archive, O_RDONLY | O_CLOEXEC) : -1;
  if (way == kRead && source < 0) Fail("cannot open", archive);
  char path[4096 + sizeof entries[0].name + 2];
  for (int i = 0; i < entry_count; ++i) {
    const struct Entry* e = &entries[i];
    int fd = -1;
    switch (way) {
      case kRead:
        if ((size_t)e->stored > buffer_size) {
          buffer_size = (size_t)e->stored;
          buffer = realloc(buffer, buffer_size);
        }
        if (pread(source, buffer, (size_t)e->stored, e->offset + 8) != e->stored) {
          Fail("cannot read", archive);
        }
        break;
      case kCreate:
      case kCreateWrite:
      case kFallocate:
        fd = openat(folder, e->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) Fail("cannot create", e->name);
        if (way == kFallocate && e->size > 0 && fallocate(fd, 0, 0, (off_t)e->size) != 0) {
          Fail("cannot allocate", e->name);
        }
        if (way != kCreate) WriteAll(fd, content, e->size, e->name);
        close(fd);
        break;
      case kUnnamed:
        fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) Fail("cannot create an unnamed file in", out);
        WriteAll(fd, content, e->size, e->name);
        if (linkat(fd, "", folder, e->name, AT_EMPTY_PATH) != 0) Fail("cannot link", e->name);
        close(fd);
        break;
      case kAsUnpack: {
        struct stat info;
        snprintf(path, sizeof path, "%s/%.63s", out, e->name);
        if (lstat(path, &info) == 0) Fail("already there:", path);
        fd = open(out, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) Fail("cannot create an unnamed file in", out);
        WriteAll(fd, content, e->size, e->name);
        if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) != 0) Fail("cannot link", path);
        close(fd);
        char line[128];
        const int n = snprintf(line, sizeof line, "%08llX\t%d\t%s\t%lld\r\n", e->offset, i + 1,
                               e->name, e->stored);
        WriteAll(list, (const unsigned char*)line, (size_t)n, "the list");
        break;
      }
      case kMmap: {
        fd = openat(folder, e->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || ftruncate(fd, (off_t)e->size) != 0) Fail("cannot create", e->name);
        if (e->size > 0) {
          void* map = mmap(NULL, e->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
          if (map == MAP_FAILED) Fail("cannot map", e->name);
          memcpy(map, content, e->size);
          munmap(map, e->size);
        }
        close(fd);
        break;
      }
      case kDirect:
        fd = openat(folder, e->name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_DIRECT, 0666);
        if (fd < 0) Fail("cannot create", e->name);
        WriteAll(fd, aligned, (e->size + 4095) & ~(size_t)4095, e->name);
        if (ftruncate(fd, (off_t)e->size) != 0) Fail("cannot cut", e->name);
        close(fd);
        break;
      case kMapArchive:
      case kWayCount:
        break;
    }
  }
  if (way == kMapArchive) {
    const int fd = open(archive, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) Fail("cannot open", archive);
    void* map = mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) Fail("cannot map", archive);
    munmap(map, (size_t)info.st_size);
    close(fd);
  }
  if (list >= 0) close(list);
  if (source >= 0) close(source);
  const double seconds = Now() - start;
  close(folder);
  return seconds;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, Compare);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: unpack_floor ARCHIVE UNPACKED_FOLDER ROUNDS [INFLATE_MS]\n");
    return 2;
  }
  const char* archive = argv[1];
  LoadFolder(argv[2]);
  int rounds = atoi(argv[3]);
  if (rounds < 1) rounds = 1;
  if (rounds > kMaxRounds) rounds = kMaxRounds;
  const double inflate_ms = argc >= 5 ? atof(argv[4]) : 0;
  char out[4096];
  snprintf(out, sizeof out, "%s_floor", argv[2]);
  size_t total = 0;
  for (int i = 0; i < entry_count; ++i) total += entries[i].size;

  static double times[kWayCount][kMaxRounds];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kWayCount; ++k) {
      const int way = round % 2 ? kWayCount - 1 - k : k;
      EmptyFolder(out);  // into an empty folder, as unpack-overhead does, not timed
      times[way][round] = Run((enum Way)way, archive, out);
    }
  }
  EmptyFolder(out);

  printf("%d files, %zu bytes, %d alternating rounds (medians):\n", entry_count, total, rounds);
  double median[kWayCount];
  for (int way = 0; way < kWayCount; ++way) {
    median[way] = Median(times[way], rounds) * 1000;
    printf("  %-28s %8.1f ms\n", kWayNames[way], median[way]);
  }
  // The cheapest way to put the bytes in the files' page cache (direct writes wait for the
  // disk and are shown apart), and the cheapest way to reach the archive's bytes.
  double cheapest = median[kCreateWrite];
  if (median[kUnnamed] < cheapest) cheapest = median[kUnnamed];
  double reach = median[kRead];
  if (median[kMapArchive] < reach) reach = median[kMapArchive];
  const double floor_ms = reach + cheapest;
  printf("floor (the archive read or mapped, then the cheapest create + write): %.1f ms\n",
         floor_ms);
  if (inflate_ms > 0) {
    printf(
        "budget for a ratio of 1.1 over inflate's %.1f ms: %.1f ms; the floor is %.2f times "
        "the budget, a ratio of at least %.3f\n",
        inflate_ms, 0.1 * inflate_ms, floor_ms / (0.1 * inflate_ms),
        (inflate_ms + floor_ms) / inflate_ms);
  }
  return 0;
}
