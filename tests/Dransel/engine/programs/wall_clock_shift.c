/* Preloaded (LD_PRELOAD) into one process a test starts: moves that process's wall
 * clock by a shift the test changes while the process runs, as a clock set back or
 * forward would, and leaves the machine's clock and the monotonic and boot clocks alone.
 *
 * WALL_CLOCK_SHIFT_FILE names a file whose first 8 bytes hold the shift in nanoseconds
 * (a native signed 64-bit integer). It is mapped shared, so a store of the test's (into
 * its own mapping of the file) is seen by the next clock read. Without the variable, or
 * when the file cannot be mapped, nothing is shifted.
 *
 * Kept free of sanitizer instrumentation: it is loaded into whatever the process runs
 * (a shell included) and calls only the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static int64_t const* shift_ns; /* in the shared mapping; null: no shift */
static clock_gettime_fn real_clock_gettime;

static int read_clock(clockid_t id, struct timespec* ts) {
    clock_gettime_fn real = __atomic_load_n(&real_clock_gettime, __ATOMIC_ACQUIRE);
    if (real == NULL) {
        /* A read before the constructor ran (another library's constructor). */
        real = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
        __atomic_store_n(&real_clock_gettime, real, __ATOMIC_RELEASE);
    }
    return real(id, ts);
}

__attribute__((constructor)) static void open_shift(void) {
    __atomic_store_n(&real_clock_gettime, (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime"), __ATOMIC_RELEASE);
    char const* path = getenv("WALL_CLOCK_SHIFT_FILE");
    if (path == NULL || *path == '\0') return;
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* const p = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) __atomic_store_n(&shift_ns, (int64_t const*)p, __ATOMIC_RELEASE);
}

static void shifted(struct timespec* ts) {
    int64_t const* const at = __atomic_load_n(&shift_ns, __ATOMIC_ACQUIRE);
    if (at == NULL) return;
    int64_t const ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + __atomic_load_n(at, __ATOMIC_SEQ_CST);
    ts->tv_sec = (time_t)(ns / 1000000000);
    ts->tv_nsec = (long)(ns % 1000000000);
    if (ts->tv_nsec < 0) {
        ts->tv_nsec += 1000000000;
        --ts->tv_sec;
    }
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    int const r = read_clock(id, ts);
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) shifted(ts);
    return r;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
    (void)tz; /* obsolete; the C library leaves it alone too */
    struct timespec ts;
    int const r = read_clock(CLOCK_REALTIME, &ts);
    if (r != 0) return r;
    shifted(&ts);
    tv->tv_sec = ts.tv_sec;   /* declared non-null by the C library */
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) {
    struct timespec ts;
    if (read_clock(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
    shifted(&ts);
    if (out != NULL) *out = ts.tv_sec;
    return ts.tv_sec;
}
