#pragma once
// Makes a WebM file that was cut off while it was written (a crash, a kill, a full disk) playable as far as
// it goes: everything after the last whole cluster is cut away, a fresh cue table for the clusters is added,
// and the segment's size, its duration and the seek entry of the cues are written in place. A file that was
// finished already comes out the same, with its cues made anew.
#include <cstdint>

namespace shell {

struct WebmFinish {
  int clusters = 0;          // whole clusters kept; 0 means nothing playable was in the file
  double duration_ms = 0;    // the end of the last block kept
  std::uint64_t size = 0;    // the file's size afterwards
};

// Works on the open file `fd` (read and write); throws FsError when the file cannot be read or written, or
// is not a WebM file at all. The file is flushed to the disk before this returns.
WebmFinish finish_webm(int fd);

}  // namespace shell
