// Counts a process's live heap allocations by the call stack that made them.
//
// Preloaded (LD_PRELOAD) into a program, it wraps malloc, calloc, realloc,
// free and the aligned forms, keeps for each allocation the stack it came
// from (up to kDepth return addresses, taken with backtrace()) and, for each
// distinct stack, the allocations and bytes still live and the allocations
// made in all. Every ALLOC_COUNT_EVERY seconds (default 300) and at exit it
// writes the table to ALLOC_COUNT_DIR (default /tmp) as
// "allocs-<pid>-<seconds>.txt": a header with the totals and the allocator's
// own figures (mallinfo2: what glibc holds from the system, what is in use,
// what is free inside it), then one line per stack with live allocations,
// its addresses as "module+offset" so that addr2line can name them
// (alloc_sites.py does that and compares two tables).
//
// Beside the counts, each table tells how the live allocations lie in
// memory: the pages that hold at least one of them (all, and those of the
// main heap below the program break), and the pages that hold just one
// small allocation. With the count of allocations flat, a growing number of
// such pages is the heap spreading (each one stays resident however much of
// it is free); "lonely-<pid>-<seconds>.txt" names the stacks that hold those
// pages, one line per stack, count first.
//
// Built apart from the product: see README.md beside it.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>  // mmap, memfd_create
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

constexpr int kDepth = 10;
constexpr int kSkip = 2;  // backtrace's caller (record) and the wrapper
constexpr size_t kSites = 1 << 16;
constexpr size_t kPointers = 1 << 23;
constexpr size_t kPageEntries = 1 << 21;  // (page, site) pairs a dump can sort
constexpr size_t kPageBytes = 4096;

struct Site {
  uint64_t hash;
  void* frames[kDepth];
  int depth;
  int64_t live;
  int64_t liveBytes;
  int64_t total;
};

struct Slot {
  uintptr_t pointer;  // 0: empty
  uint32_t site;
  uint32_t size;
};

Site* sites;
Site* copy;  // the dump's snapshot of `sites`
Slot* pointers;
struct PageEntry {
  uint64_t page;
  uint32_t site;
  uint32_t small;  // 1: an allocation under a quarter of a page
};
PageEntry* pageEntries;
int32_t* lonely;  // per site: pages it alone holds
size_t siteCount;
int64_t untracked;  // allocations the pointer table had no room for
std::atomic_flag lock = ATOMIC_FLAG_INIT;
std::atomic<bool> ready{false};
__attribute__((tls_model("initial-exec"))) thread_local bool inside = false;
time_t startTime;

struct Guard {
  Guard() {
    while (lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Guard() { lock.clear(std::memory_order_release); }
};

size_t pointerIndex(uintptr_t p) { return ((p >> 4) * 0x9E3779B97F4A7C15ull >> 40) & (kPointers - 1); }

uint32_t siteOf(void* const* frames, int depth) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < depth; ++i) h = (h ^ reinterpret_cast<uintptr_t>(frames[i])) * 1099511628211ull;
  size_t i = h & (kSites - 1);
  for (size_t probe = 0; probe < kSites; ++probe, i = (i + 1) & (kSites - 1)) {
    Site& s = sites[i];
    if (s.depth == 0) {
      if (siteCount + 1 >= kSites) return 0;  // full: site 0 collects the rest
      s.hash = h;
      s.depth = depth;
      memcpy(s.frames, frames, sizeof(void*) * depth);
      ++siteCount;
      return static_cast<uint32_t>(i);
    }
    if (s.hash == h && s.depth == depth && memcmp(s.frames, frames, sizeof(void*) * depth) == 0)
      return static_cast<uint32_t>(i);
  }
  return 0;
}

void insertPointer(uintptr_t p, uint32_t site, size_t size) {
  size_t i = pointerIndex(p);
  for (size_t probe = 0; probe < kPointers / 2; ++probe, i = (i + 1) & (kPointers - 1)) {
    if (pointers[i].pointer == 0) {
      pointers[i] = Slot{p, site, static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size)};
      Site& s = sites[site];
      ++s.live;
      s.liveBytes += static_cast<int64_t>(size);
      ++s.total;
      return;
    }
  }
  ++untracked;
}

// Removes p with backward-shift deletion (linear probing keeps no tombstones).
void erasePointer(uintptr_t p) {
  size_t i = pointerIndex(p);
  for (size_t probe = 0; probe < kPointers; ++probe, i = (i + 1) & (kPointers - 1)) {
    if (pointers[i].pointer == 0) return;  // not ours (made before we were ready)
    if (pointers[i].pointer == p) break;
  }
  if (pointers[i].pointer != p) return;
  Site& s = sites[pointers[i].site];
  --s.live;
  s.liveBytes -= pointers[i].size;
  size_t hole = i;
  size_t j = (i + 1) & (kPointers - 1);
  while (pointers[j].pointer != 0) {
    size_t home = pointerIndex(pointers[j].pointer);
    // Move j into the hole unless its home lies cyclically in (hole, j].
    bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      pointers[hole] = pointers[j];
      hole = j;
    }
    j = (j + 1) & (kPointers - 1);
  }
  pointers[hole].pointer = 0;
}

__attribute__((noinline)) void record(void* p, size_t size) {
  if (p == nullptr || !ready.load(std::memory_order_acquire) || inside) return;
  inside = true;
  void* frames[kDepth + kSkip];
  int n = backtrace(frames, kDepth + kSkip);
  int depth = n > kSkip ? n - kSkip : 0;
  {
    Guard g;
    insertPointer(reinterpret_cast<uintptr_t>(p), siteOf(frames + kSkip, depth), size);
  }
  inside = false;
}

void forget(void* p) {
  if (p == nullptr || !ready.load(std::memory_order_acquire)) return;
  Guard g;
  erasePointer(reinterpret_cast<uintptr_t>(p));
}

void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// The process's RssAnon in kB, read without the heap.
long rssAnonKb() {
  static char text[4096];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  const char* at = strstr(text, "RssAnon:");
  return at ? atol(at + 8) : -1;
}

struct PageSurvey {
  size_t pages = 0;      // pages holding a live allocation
  size_t heapPages = 0;  // of those, pages of the main heap (below the break)
  size_t lonelyPages = 0;
  bool complete = true;
};

void sortEntries(PageEntry* a, size_t n) {
  // Heap sort: no allocation, no recursion.
  auto less = [](const PageEntry& x, const PageEntry& y) { return x.page < y.page; };
  auto sift = [&](size_t start, size_t end) {
    size_t root = start;
    while (2 * root + 1 < end) {
      size_t child = 2 * root + 1;
      if (child + 1 < end && less(a[child], a[child + 1])) ++child;
      if (!less(a[root], a[child])) return;
      PageEntry t = a[root];
      a[root] = a[child];
      a[child] = t;
      root = child;
    }
  };
  for (size_t i = n / 2; i-- > 0;) sift(i, n);
  for (size_t end = n; end > 1; --end) {
    PageEntry t = a[0];
    a[0] = a[end - 1];
    a[end - 1] = t;
    sift(0, end - 1);
  }
}

// The pages the live allocations lie on; fills `lonely` per site. Called
// with the lock held (the pointer table is read in place).
PageSurvey surveyPages() {
  PageSurvey survey;
  size_t n = 0;
  for (size_t i = 0; i < kPointers; ++i) {
    const Slot& s = pointers[i];
    if (s.pointer == 0 || s.size >= 128 * 1024) continue;  // blocks mapped on their own are not the heap's
    uint64_t first = s.pointer / kPageBytes;
    uint64_t last = (s.pointer + (s.size ? s.size - 1 : 0)) / kPageBytes;
    for (uint64_t page = first; page <= last; ++page) {
      if (n == kPageEntries) {
        survey.complete = false;
        break;
      }
      pageEntries[n++] = PageEntry{page, s.site, s.size < kPageBytes / 4 ? 1u : 0u};
    }
  }
  sortEntries(pageEntries, n);
  memset(lonely, 0, sizeof(int32_t) * kSites);
  const uint64_t brkPage = reinterpret_cast<uintptr_t>(sbrk(0)) / kPageBytes;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && pageEntries[j].page == pageEntries[i].page) ++j;
    ++survey.pages;
    if (pageEntries[i].page < brkPage) ++survey.heapPages;
    if (j == i + 1 && pageEntries[i].small) {
      ++survey.lonelyPages;
      ++lonely[pageEntries[i].site];
    }
    i = j;
  }
  return survey;
}

// Appends a stack's frames as "module+offset" and a newline to `line`
// (8192 bytes) holding n characters; the new length.
int writeFrames(char* line, int n, const Site& s) {
  constexpr int size = 8192;
  for (int f = 0; f < s.depth && n < size - 600; ++f) {
    Dl_info info;
    if (dladdr(s.frames[f], &info) != 0 && info.dli_fname != nullptr) {
      n += snprintf(line + n, size - n, " %s+0x%lx", info.dli_fname,
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s.frames[f]) -
                                               reinterpret_cast<uintptr_t>(info.dli_fbase)));
    } else {
      n += snprintf(line + n, size - n, " ?+%p", s.frames[f]);
    }
  }
  line[n++] = '\n';
  return n;
}

void dump(const char* why) {
  static char line[8192];
  inside = true;
  int64_t live = 0, liveBytes = 0, untrackedNow;
  size_t count;
  PageSurvey survey;
  {
    Guard g;
    memcpy(copy, sites, sizeof(Site) * kSites);
    untrackedNow = untracked;
    count = siteCount;
    survey = surveyPages();
  }
  for (size_t i = 0; i < kSites; ++i) {
    live += copy[i].live;
    liveBytes += copy[i].liveBytes;
  }
  const char* dir = getenv("ALLOC_COUNT_DIR");
  char path[512];
  long seconds = static_cast<long>(time(nullptr) - startTime);
  snprintf(path, sizeof path, "%s/allocs-%d-%06ld%s.txt", dir ? dir : "/tmp", static_cast<int>(getpid()), seconds,
           why);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    inside = false;
    return;
  }
  struct mallinfo2 mi = mallinfo2();
  int n = snprintf(line, sizeof line,
                   "# seconds %ld live %lld live_bytes %lld sites %zu untracked %lld\n"
                   "# mallinfo2 arena %zu hblkhd %zu uordblks %zu fordblks %zu keepcost %zu ordblks %zu\n"
                   "# memory rss_anon_kb %ld\n"
                   "# pages live_pages %zu heap_pages %zu lonely_pages %zu complete %d\n",
                   seconds, static_cast<long long>(live), static_cast<long long>(liveBytes), count,
                   static_cast<long long>(untrackedNow), mi.arena, mi.hblkhd, mi.uordblks, mi.fordblks, mi.keepcost,
                   mi.ordblks, rssAnonKb(), survey.pages, survey.heapPages, survey.lonelyPages,
                   survey.complete ? 1 : 0);
  writeAll(fd, line, static_cast<size_t>(n));
  for (size_t i = 0; i < kSites; ++i) {
    const Site& s = copy[i];
    if (s.depth == 0 || s.live == 0) continue;
    n = snprintf(line, sizeof line, "%lld %lld %lld", static_cast<long long>(s.live),
                 static_cast<long long>(s.liveBytes), static_cast<long long>(s.total));
    n = writeFrames(line, n, s);
    writeAll(fd, line, static_cast<size_t>(n));
  }
  fsync(fd);
  close(fd);
  snprintf(path, sizeof path, "%s/lonely-%d-%06ld%s.txt", dir ? dir : "/tmp", static_cast<int>(getpid()), seconds,
           why);
  fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    for (size_t i = 0; i < kSites; ++i) {
      const Site& s = copy[i];
      if (s.depth == 0 || lonely[i] == 0) continue;
      n = snprintf(line, sizeof line, "%d", lonely[i]);
      n = writeFrames(line, n, s);
      writeAll(fd, line, static_cast<size_t>(n));
    }
    close(fd);
  }
  // The allocator's own account, arena by arena (free chunks by size,
  // memory taken from the system), beside the table.
  snprintf(path, sizeof path, "%s/malloc-info-%d-%06ld%s.xml", dir ? dir : "/tmp", static_cast<int>(getpid()),
           seconds, why);
  if (FILE* xml = fopen(path, "we")) {
    malloc_info(0, xml);
    fclose(xml);
  }
  inside = false;
}

void* dumper(void*) {
  inside = true;
  const char* every = getenv("ALLOC_COUNT_EVERY");
  long period = every ? atol(every) : 300;
  if (period <= 0) period = 300;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    struct timespec t{period, 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    dump("");
  }
  return nullptr;
}

void atExit() { dump("-exit"); }

__attribute__((constructor)) void start() {
  inside = true;
  // The tables live in a shared memory file, so that they count as the
  // process's shared memory (RssShmem), not as its anonymous memory: the
  // tables' RssAnon stays the program's own.
  size_t bytes = sizeof(Site) * kSites * 2 + sizeof(Slot) * kPointers + sizeof(PageEntry) * kPageEntries +
                 sizeof(int32_t) * kSites;
  int fd = memfd_create("allocation-counter", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    inside = false;
    return;
  }
  void* tables = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (tables == MAP_FAILED) {
    inside = false;
    return;
  }
  sites = static_cast<Site*>(tables);
  copy = sites + kSites;
  pointers = reinterpret_cast<Slot*>(copy + kSites);
  pageEntries = reinterpret_cast<PageEntry*>(pointers + kPointers);
  lonely = reinterpret_cast<int32_t*>(pageEntries + kPageEntries);
  void* warm[4];
  backtrace(warm, 4);  // loads the unwinder now, not inside the first malloc
  startTime = time(nullptr);
  pthread_t thread;
  pthread_create(&thread, nullptr, dumper, nullptr);
  pthread_detach(thread);
  atexit(atExit);
  ready.store(true, std::memory_order_release);
  inside = false;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  record(p, size);
  return p;
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  record(p, n * size);
  return p;
}

void* realloc(void* old, size_t size) {
  forget(old);
  void* p = __libc_realloc(old, size);
  if (p == nullptr && size != 0 && old != nullptr) {
    record(old, malloc_usable_size(old));  // the old block stays live
    return p;
  }
  record(p, size);
  return p;
}

void free(void* p) {
  forget(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  record(p, size);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

}  // extern "C"
