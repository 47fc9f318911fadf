/*
 * Makes a recording playable in place, even if its writer stopped partway. `finish_webm` walks the
 * segment's top-level elements with `header_at` and `children`, noting where the fields to patch
 * lie and where clusters start, and stops at the first element that is not whole. It then writes a
 * new index after the last kept element, cuts the file there, and patches the segment's size, the
 * duration and the index's position into fields that keep their width, so no kept data moves. The
 * descriptor must be open for reading and writing.
 */
#include "shell/webm_finish.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/service_fs.h"

namespace shell {

namespace {

// These ids include their length marker bits, as `header_at` leaves them in, so the two compare
// directly.
constexpr std::uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB,
                        kSeekId = 0x53AB, kSeekPosition = 0x53AC, kInfo = 0x1549A966, kDuration = 0x4489,
                        kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83,
                        kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0,
                        kBlock = 0xA1, kBlockDuration = 0x9B, kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCueTime = 0xB3,
                        kCueTrackPositions = 0xB7, kCueTrack = 0xF7, kCueClusterPosition = 0xF1;

[[noreturn]] void fail(const std::string& why) { throw FsError("the recording cannot be finished: " + why); }

std::string os_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Reads what the file holds at `at`, at most `n` bytes (fewer at its end).
std::vector<std::uint8_t> read_at(int fd, std::uint64_t at, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(at + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(os_text(errno));
    }
    // Zero bytes means the end of the file; the short result is how callers learn that an element
    // is cut off.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

void write_at(int fd, std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(os_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

struct Header {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  bool unknown_size = false;
  std::uint64_t size_at = 0;  // where the size field starts
  int size_length = 0;
  std::uint64_t data = 0;  // where the element's content starts
  std::uint64_t end() const { return data + size; }
};

// The element header at `at`, or none when the file ends inside it or it is not well formed.
std::optional<Header> header_at(int fd, std::uint64_t at) {
  // Twelve bytes cover the longest header accepted here: four of id and eight of size.
  const std::vector<std::uint8_t> b = read_at(fd, at, 12);
  if (b.empty() || b[0] == 0) return std::nullopt;
  // The position of the first set bit gives the length: 0x1A is 0001 1010, so the id takes four
  // bytes; 0xA3 starts with a set bit and takes one.
  int id_length = 1;
  while (id_length <= 4 && !(b[0] & (0x80 >> (id_length - 1)))) ++id_length;
  if (id_length > 4 || b.size() < static_cast<std::size_t>(id_length) + 1) return std::nullopt;
  Header h;
  for (int i = 0; i < id_length; ++i) h.id = (h.id << 8) | b[i];
  const std::uint8_t first = b[id_length];
  if (first == 0) return std::nullopt;
  int length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  if (b.size() < static_cast<std::size_t>(id_length + length)) return std::nullopt;
  // The size drops its marker bit, unlike the id: 0x82 means 2, and 0x40 0x7F means 127.
  std::uint64_t value = first & (0xFF >> length);
  // A size whose value bits are all ones means "unknown", as a live writer leaves it; `size` and
  // `end()` mean nothing then, so callers check `unknown_size` first.
  bool all_ones = value == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    value = (value << 8) | b[id_length + i];
    all_ones = all_ones && b[id_length + i] == 0xFF;
  }
  h.size = value;
  h.unknown_size = all_ones;
  h.size_at = at + id_length;
  h.size_length = length;
  h.data = at + id_length + length;
  return h;
}

// Reads a big-endian number of at most eight bytes; an empty element gives 0.
std::uint64_t read_uint(int fd, const Header& h) {
  const std::vector<std::uint8_t> b = read_at(fd, h.data, std::min<std::uint64_t>(h.size, 8));
  std::uint64_t v = 0;
  for (std::uint8_t c : b) v = (v << 8) | c;
  return v;
}

// Calls `each` for every whole child of the element `parent`.
template <typename Each>
void children(int fd, const Header& parent, Each each) {
  std::uint64_t at = parent.data;
  while (at < parent.end()) {
    // A child that is malformed, of unknown size or longer than its parent ends the walk, since
    // the next one's start could not be known.
    const std::optional<Header> child = header_at(fd, at);
    if (!child || child->unknown_size || child->end() > parent.end()) return;
    each(*child);
    at = child->end();
  }
}

void put_uint(std::vector<std::uint8_t>& out, std::uint64_t v, int length) {
  for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_id(std::vector<std::uint8_t>& out, std::uint32_t id) {
  // The marker bits make the id's magnitude give its length: 0x4DBB takes two bytes, 0x1F43B675
  // four.
  int length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  put_uint(out, id, length);
}

// Uses the shortest width that does not come out as all ones, which would read as an unknown size:
// 126 becomes FE, but 127 needs two bytes, 40 7F.
void put_size(std::vector<std::uint8_t>& out, std::uint64_t size) {
  int length = 1;
  while (length < 8 && size >= (std::uint64_t{1} << (7 * length)) - 1) ++length;
  put_uint(out, size | (std::uint64_t{1} << (7 * length)), length);
}

int uint_length(std::uint64_t v) {
  // Zero still takes one byte; 255 takes one and 256 two.
  int length = 1;
  while (length < 8 && v >= (std::uint64_t{1} << (8 * length))) ++length;
  return length;
}

std::vector<std::uint8_t> element(std::uint32_t id, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out;
  put_id(out, id);
  put_size(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<std::uint8_t> uint_element(std::uint32_t id, std::uint64_t v) {
  std::vector<std::uint8_t> content;
  put_uint(content, v, uint_length(v));
  return element(id, content);
}

struct Cluster {
  std::uint64_t position;  // from the segment's content
  std::uint64_t timestamp;
};

// A block's track number and time relative to its cluster.
std::optional<std::pair<std::uint64_t, int>> block_time(int fd, const Header& block) {
  // The track number takes up to eight bytes and the time two, so eleven are enough.
  const std::vector<std::uint8_t> b = read_at(fd, block.data, std::min<std::uint64_t>(block.size, 11));
  if (b.empty() || b[0] == 0) return std::nullopt;
  int length = 1;
  while (!(b[0] & (0x80 >> (length - 1)))) ++length;
  if (b.size() < static_cast<std::size_t>(length) + 2) return std::nullopt;
  std::uint64_t track = b[0] & (0xFF >> length);
  for (int i = 1; i < length; ++i) track = (track << 8) | b[i];
  // The time is signed, as a block may lie before its cluster's timestamp: 00 21 is 33, FF FE is
  // -2.
  const auto relative = static_cast<std::int16_t>((b[length] << 8) | b[length + 1]);
  return std::pair{track, static_cast<int>(relative)};
}

}  // namespace

WebmFinish finish_webm(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail(os_text(errno));
  const auto file_size = static_cast<std::uint64_t>(status.st_size);

  const std::optional<Header> ebml = header_at(fd, 0);
  if (!ebml || ebml->id != kEbml || ebml->unknown_size || ebml->end() > file_size) fail("it is not a WebM file");
  const std::optional<Header> segment = header_at(fd, ebml->end());
  // The segment's size may be unknown or out of date here; the walk below goes by the file's real
  // length instead.
  if (!segment || segment->id != kSegment) fail("it is not a WebM file");

  std::optional<Header> cues_seek_position, duration;
  // Stays 1 when no video track is found; with several, the last one listed is used.
  std::uint64_t video_track = 1;
  std::vector<Cluster> clusters;
  double end_ms = 0;
  std::uint64_t kept_end = segment->data;  // the end of the last whole element before the cues
  for (std::uint64_t at = segment->data; at < file_size;) {
    const std::optional<Header> h = header_at(fd, at);
    // A cluster cut off by a crash ends beyond the file and stops the walk, so `kept_end` stays at
    // the element before it.
    if (!h || h->unknown_size || h->end() > file_size) break;
    if (h->id == kCues) break;  // made anew below
    if (h->id == kSeekHead) {
      children(fd, *h, [&](const Header& seek) {
        if (seek.id != kSeek) return;
        std::optional<Header> position;
        bool names_cues = false;
        children(fd, seek, [&](const Header& field) {
          if (field.id == kSeekPosition) position = field;
          if (field.id == kSeekId && field.size == 4) {
            const std::vector<std::uint8_t> b = read_at(fd, field.data, 4);
            names_cues = b.size() == 4 && ((std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) == kCues;
          }
        });
        // Decided after all fields are read, so the id and the position may come in either order.
        if (names_cues && position) cues_seek_position = position;
      });
    } else if (h->id == kInfo) {
      children(fd, *h, [&](const Header& field) {
        if (field.id == kDuration && (field.size == 8 || field.size == 4)) duration = field;
      });
    } else if (h->id == kTracks) {
      children(fd, *h, [&](const Header& entry) {
        if (entry.id != kTrackEntry) return;
        std::uint64_t number = 0, type = 0;
        children(fd, entry, [&](const Header& field) {
          if (field.id == kTrackNumber) number = read_uint(fd, field);
          if (field.id == kTrackType) type = read_uint(fd, field);
        });
        if (type == 1 && number) video_track = number;
      });
    } else if (h->id == kCluster) {
      std::uint64_t timestamp = 0;
      double last_ms = -1;
      children(fd, *h, [&](const Header& child) {
        // Block times add to this, so the timestamp has to come before the blocks in its cluster.
        // The sums are used as milliseconds, which fits Matroska's default timestamp scale.
        if (child.id == kTimestamp) timestamp = read_uint(fd, child);
        std::optional<Header> block;
        std::uint64_t block_duration = 0;
        if (child.id == kSimpleBlock) block = child;
        if (child.id == kBlockGroup)
          children(fd, child, [&](const Header& field) {
            if (field.id == kBlock) block = field;
            if (field.id == kBlockDuration) block_duration = read_uint(fd, field);
          });
        if (!block) return;
        if (const auto time = block_time(fd, *block)) {
          // With a cluster at 5000, a block at 967 and no duration of its own, the end is 5000 +
          // 967 + 33 = 6000 ms.
          const double ms = static_cast<double>(timestamp) + time->second;
          // A block without its own duration lasts until the next; the last of the file gets one frame.
          last_ms = std::max(last_ms, ms + static_cast<double>(block_duration ? block_duration : 33));
        }
      });
      if (last_ms < 0) break;  // a cluster with no block is where the writing stopped
      // Index positions count from the segment's content, not from the start of the file.
      clusters.push_back({at - segment->data, timestamp});
      end_ms = std::max(end_ms, last_ms);
    }
    kept_end = h->end();
    at = h->end();
  }

  WebmFinish result;
  result.clusters = static_cast<int>(clusters.size());
  result.duration_ms = end_ms;
  // Nothing has been written yet, so a file with no usable cluster comes back unchanged, and a
  // count of 0 tells the caller.
  if (clusters.empty()) {
    result.size = file_size;
    return result;
  }

  // One entry per cluster, built from the inside out because each size precedes its content. A
  // cluster at position 300 and time 1000 on track 1 gives 7 bytes of positions, 9 once wrapped, 4
  // of time, and 15 for the whole entry.
  std::vector<std::uint8_t> points;
  for (const Cluster& c : clusters) {
    std::vector<std::uint8_t> positions = uint_element(kCueTrack, video_track);
    const std::vector<std::uint8_t> where = uint_element(kCueClusterPosition, c.position);
    positions.insert(positions.end(), where.begin(), where.end());
    std::vector<std::uint8_t> point = uint_element(kCueTime, c.timestamp);
    const std::vector<std::uint8_t> track_positions = element(kCueTrackPositions, positions);
    point.insert(point.end(), track_positions.begin(), track_positions.end());
    const std::vector<std::uint8_t> cue_point = element(kCuePoint, point);
    points.insert(points.end(), cue_point.begin(), cue_point.end());
  }
  const std::vector<std::uint8_t> cues = element(kCues, points);
  write_at(fd, kept_end, cues);
  const std::uint64_t total = kept_end + cues.size();
  // The new index may be shorter than the tail it overwrites; the cut removes what would remain
  // after it.
  if (::ftruncate(fd, static_cast<off_t>(total)) != 0) fail(os_text(errno));

  // The segment's size, in the width the writer reserved for it.
  const std::uint64_t segment_size = total - segment->data;
  const int width = segment->size_length;
  // The field cannot be widened without shifting everything after it. One byte holds sizes up to
  // 126, since 127 would be all ones.
  if (width < 8 && segment_size >= (std::uint64_t{1} << (7 * width)) - 1) fail("the segment has no room for its size");
  std::vector<std::uint8_t> size_field;
  put_uint(size_field, segment_size | (std::uint64_t{1} << (7 * width)), width);
  // At eight bytes the first holds only the marker and the other seven the size: 1000 is 01 00 00
  // 00 00 00 03 E8.
  if (width == 8) size_field[0] = 0x01;
  write_at(fd, segment->size_at, size_field);

  // The bits are copied into an integer so that `put_uint` stores them big-endian whatever the
  // host's order; 6000 ms as a float is 45 BB 80 00. A file without a duration field gets none, as
  // adding one would move the data.
  if (duration) {
    std::vector<std::uint8_t> value;
    if (duration->size == 8) {
      std::uint64_t bits;
      std::memcpy(&bits, &end_ms, 8);
      put_uint(value, bits, 8);
    } else {
      const float ms = static_cast<float>(end_ms);
      std::uint32_t bits;
      std::memcpy(&bits, &ms, 4);
      put_uint(value, bits, 4);
    }
    write_at(fd, duration->data, value);
  }
  if (cues_seek_position && cues_seek_position->size <= 8) {
    const std::uint64_t cues_at = kept_end - segment->data;
    const int length = static_cast<int>(cues_seek_position->size);
    // The position has to fit the width already there; two bytes reach 65535.
    if (length == 8 || cues_at < (std::uint64_t{1} << (8 * length))) {
      std::vector<std::uint8_t> value;
      put_uint(value, cues_at, length);
      write_at(fd, cues_seek_position->data, value);
    }
  }
  // The flush covers the index, the cut and the patches together, so a returned result means they
  // were handed to the disk.
  if (::fdatasync(fd) != 0) fail(os_text(errno));
  result.size = total;
  return result;
}

}  // namespace shell
