// The program's allocator settings (see MemoryPolicy.hpp).
#include "Brivano/classes/main/MemoryPolicy.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brivano {

void applyMemoryPolicy() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 8);
#endif
}

} // namespace brivano
