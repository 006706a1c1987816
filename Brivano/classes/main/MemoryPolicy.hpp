// The program's allocator settings, applied once at start before any thread exists.
//
// glibc gives each thread that allocates an arena of its own, up to eight per core. The
// player's threads are new with each playback (a decoder thread per core, the
// demuxer's, the video output's) and their arenas keep what they once held after the
// playback has ended; capped at eight arenas, the threads of later playbacks reuse the
// memory of earlier ones. (The player itself keeps its large blocks in mappings of
// their own and trims the arenas after each playback, see ui/player/LibMpv.cpp.)
//
// Threads: call before any other thread exists (in main, first).
#pragma once

namespace brivano {

// Caps glibc's malloc arenas at eight; nothing on other C libraries.
void applyMemoryPolicy();

} // namespace brivano
