// Takes written as they are made: a working file the page names by id only, every write on the disk
// before it is answered, a move (or a copy across file systems) into the saved place, and a file cut off
// by a crash made playable as far as it goes and put in the videos folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/scopes.h"
#include "shell/service_fs.h"
#include "shell/take_files.h"
#include "shell/temp_journal.h"
#include "shell/webm_finish.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- a WebM file laid out as the page's writer lays it out: a seek head naming the cues, a duration
// reserved in the info, clusters of a second each, the cues and the sizes only written at the end.
void put_uint(Bytes& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes el(std::uint32_t id, const Bytes& content) {
  Bytes out;
  put_uint(out, id, id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1);
  put_uint(out, content.size() | (std::uint64_t{1} << 56), 8);  // 8-byte sizes, as a writer may use
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes uint_el(std::uint32_t id, std::uint64_t v, int n = 1) {
  Bytes c;
  put_uint(c, v, n);
  return el(id, c);
}
Bytes text_el(std::uint32_t id, const std::string& s) { return el(id, Bytes(s.begin(), s.end())); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes block(int track, int relative_ms, bool key, int size) {
  Bytes c = {static_cast<std::uint8_t>(0x80 | track), static_cast<std::uint8_t>(relative_ms >> 8),
             static_cast<std::uint8_t>(relative_ms & 0xFF), static_cast<std::uint8_t>(key ? 0x80 : 0)};
  for (int i = 0; i < size; ++i) c.push_back(static_cast<std::uint8_t>(i * 7 + relative_ms));
  return el(0xA3, c);
}

struct Fixture {
  Bytes bytes;
  std::vector<std::size_t> cluster_starts, cluster_ends;
};

// `seconds` clusters of 30 video and 50 audio blocks; no cues, the segment's size and duration unwritten.
Fixture unfinished_take(int seconds) {
  Bytes seek_position(5, 0);
  auto seek = [&](std::uint32_t id) {
    Bytes sid;
    put_uint(sid, id, 4);
    return el(0x4DBB, cat({el(0x53AB, sid), el(0x53AC, seek_position)}));
  };
  Bytes duration(8, 0);
  const Bytes head =
      cat({el(0x1A45DFA3, cat({text_el(0x4282, "webm"), uint_el(0x4287, 2), uint_el(0x4285, 2)})),
           {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
           el(0x114D9B74, cat({seek(0x1549A966), seek(0x1654AE6B), seek(0x1C53BB6B)})),
           el(0x1549A966, cat({uint_el(0x2AD7B1, 1000000, 3), el(0x4489, duration), text_el(0x4D80, "test")})),
           el(0x1654AE6B,
              cat({el(0xAE, cat({uint_el(0xD7, 1), uint_el(0x73C5, 1), uint_el(0x83, 1), text_el(0x86, "V_VP8"),
                                 el(0xE0, cat({uint_el(0xB0, 64), uint_el(0xBA, 48)}))})),
                   el(0xAE, cat({uint_el(0xD7, 2), uint_el(0x73C5, 2), uint_el(0x83, 2), text_el(0x86, "A_OPUS"),
                                 el(0xE1, cat({uint_el(0x9F, 1)}))}))}))});
  Fixture f;
  f.bytes = head;
  for (int s = 0; s < seconds; ++s) {
    Bytes blocks = uint_el(0xE7, static_cast<std::uint64_t>(s) * 1000, 4);
    for (int i = 0; i < 50; ++i) {
      if (i < 30) blocks = cat({blocks, block(1, i * 33, i == 0, 200)});
      blocks = cat({blocks, block(2, i * 20, true, 40)});
    }
    f.cluster_starts.push_back(f.bytes.size());
    f.bytes = cat({f.bytes, el(0x1F43B675, blocks)});
    f.cluster_ends.push_back(f.bytes.size());
  }
  return f;
}

void put(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}
bool have_ffprobe() { return ::access("/usr/bin/ffprobe", X_OK) == 0; }

class TakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zentu-take-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "videos");
    fs::create_directories(root_ / "app");
  }
  void TearDown() override {
    ::umount2((root_ / "small").c_str(), MNT_DETACH);
    fs::remove_all(root_);
  }
  fs::path root_;
};

}  // namespace

TEST_F(TakeTest, ACutOffTakeIsKeptToItsLastWholeClusterWithCuesAndDuration) {
  const Fixture whole = unfinished_take(5);
  const fs::path file = root_ / "cut.webm";
  struct Case {
    const char* what;
    std::size_t cut;  // bytes kept of the unfinished file
    int clusters;
  };
  const Case cases[] = {
      {"every cluster written", whole.bytes.size(), 5},
      {"cut inside the fourth cluster", whole.cluster_starts[3] + 700, 3},
      {"cut inside the header of the third cluster", whole.cluster_starts[2] + 3, 2},
      {"cut right after the second cluster", whole.cluster_ends[1], 2},
      {"cut before any cluster", whole.cluster_starts[0], 0},
  };
  for (const Case& c : cases) {
    put(file, Bytes(whole.bytes.begin(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(c.cut)));
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const shell::WebmFinish done = shell::finish_webm(fd);
    ::close(fd);
    EXPECT_EQ(done.clusters, c.clusters) << c.what;
    EXPECT_EQ(done.size, fs::file_size(file)) << c.what;
    if (!c.clusters) continue;
    // The last audio block starts at 980 ms of its second and lasts a frame.
    EXPECT_NEAR(done.duration_ms, (c.clusters - 1) * 1000 + 980 + 33, 1) << c.what;
    EXPECT_GT(done.size, whole.cluster_ends[static_cast<std::size_t>(c.clusters) - 1]) << c.what;  // and its cues
    // Finishing again changes nothing: the cues are made anew in the same place.
    const std::string once = slurp(file);
    const int again = ::open(file.c_str(), O_RDWR);
    EXPECT_EQ(shell::finish_webm(again).size, done.size) << c.what;
    ::close(again);
    EXPECT_EQ(slurp(file), once) << c.what;
    if (have_ffprobe()) {
      // A reader of the format sees the length, both tracks' packets and the cues.
      const std::string probed = run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
      EXPECT_NEAR(std::atof(probed.c_str()), done.duration_ms / 1000, 0.05) << c.what << ": " << probed;
      const std::string packets = run("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file.string() + "'");
      EXPECT_EQ(std::atoi(packets.c_str()), 30 * c.clusters) << c.what << ": " << packets;
    }
  }
  put(file, {0x1A, 0x45, 0x00});
  const int fd = ::open(file.c_str(), O_RDWR);
  EXPECT_THROW(shell::finish_webm(fd), shell::FsError);
  ::close(fd);
}

TEST(TakeSyncPace, EveryPieceIsOnTheDiskWhenItsWriteIsAnsweredAndABurstSharesOneFlush) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::vector<int> writes_ms;
    std::vector<bool> flushed;
  };
  const Case cases[] = {
      {"pieces about a second apart, unevenly", {0, 940, 1880, 2900, 3450}, {true, true, true, true, true}},
      {"a stop writing the last pieces at once, then the end", {0, 4, 9, 30, 600}, {true, false, false, false, true}},
      {"a piece in several writes after a stall", {0, 1000, 1002, 1005, 1260}, {true, true, false, false, true}},
  };
  const auto t0 = shell::TakeSyncPace::Clock::time_point{} + 1h;
  for (const Case& c : cases) {
    shell::TakeSyncPace pace;
    std::vector<bool> flushed;
    for (const int ms : c.writes_ms) {
      const auto at = t0 + std::chrono::milliseconds(ms);
      flushed.push_back(pace.due(at));
      if (flushed.back()) pace.synced(at);
    }
    EXPECT_EQ(flushed, c.flushed) << c.what;
  }
}

TEST_F(TakeTest, ATakeIsWrittenAsItComesThenMovedIntoTheSavedPlace) {
  shell::PathScope scope(root_ / "app", {"$APPDATA", "$APPDATA/**"});
  shell::TakeFiles takes(root_ / "state" / "takes", root_ / "videos", "zentu-");
  shell::FsCommands fs_(root_ / "app", scope, &takes);
  auto fails = [&](const std::string& command, const json& args) -> std::string {
    try {
      fs_.run(command, args);
    } catch (const shell::FsError& e) {
      return e.what();
    }
    return "(no error)";
  };
  const json id = fs_.run("take_begin", json::object());
  // Appends, then a patch of bytes already written; never past the end.
  EXPECT_EQ(fs_.run("take_write", {{"id", id}, {"at", 0}, {"data", "aGVhZGVy"}}), 6u);             // "header"
  EXPECT_EQ(fs_.run("take_write", {{"id", id}, {"at", 6}, {"data", "Ym9keQ=="}}), 10u);            // "body"
  EXPECT_EQ(fs_.run("take_write", {{"id", id}, {"at", 0}, {"data", "SA=="}}), 10u);                // "H"
  EXPECT_NE(fails("take_write", {{"id", id}, {"at", 11}, {"data", "eA=="}}).find("past its end"), std::string::npos);
  EXPECT_NE(fails("take_write", {{"id", 99}, {"at", 0}, {"data", "eA=="}}).find("no recording"), std::string::npos);
  // The working file is in the host's own folder, not the page's.
  std::vector<fs::path> working;
  for (const auto& e : fs::directory_iterator(root_ / "state" / "takes")) working.push_back(e.path());
  ASSERT_EQ(working.size(), 1u);
  EXPECT_EQ(slurp(working[0]), "Headerbody");
  EXPECT_EQ(fs_.run("take_finish", {{"id", id}}), 10u);

  // Only a place the file scope admits.
  EXPECT_EQ(fails("take_save", {{"id", id}, {"path", (root_ / "videos" / "x.webm").string()}, {"base", nullptr}}),
            "forbidden path: " + (root_ / "videos" / "x.webm").string());
  EXPECT_TRUE(fs::exists(working[0]));
  EXPECT_EQ(fs_.run("take_save", {{"id", id}, {"path", "saved.webm"}, {"base", "appData"}}), 10u);
  EXPECT_EQ(slurp(root_ / "app" / "saved.webm"), "Headerbody");
  EXPECT_FALSE(fs::exists(working[0]));
  EXPECT_NE(fails("take_save", {{"id", id}, {"path", "again.webm"}, {"base", "appData"}}).find("no recording"),
            std::string::npos);

  // A discarded take leaves nothing behind.
  const json other = fs_.run("take_begin", json::object());
  fs_.run("take_write", {{"id", other}, {"at", 0}, {"data", "eA=="}});
  EXPECT_EQ(fs_.run("take_discard", {{"id", other}}), nullptr);
  EXPECT_TRUE(fs::is_empty(root_ / "state" / "takes"));
  EXPECT_EQ(fs_.run("take_discard", {{"id", other}}), nullptr);
}

TEST_F(TakeTest, TakesLeftByACrashOrAPageThatDiedAreRecoveredIntoTheVideosFolder) {
  const fs::path folder = root_ / "state" / "takes";
  const Fixture take = unfinished_take(3);
  std::string base64;
  {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const Bytes& b = take.bytes;
    for (std::size_t i = 0; i < b.size(); i += 3) {
      const std::uint32_t v = (b[i] << 16) | ((i + 1 < b.size() ? b[i + 1] : 0) << 8) | (i + 2 < b.size() ? b[i + 2] : 0);
      base64 += a[(v >> 18) & 63];
      base64 += a[(v >> 12) & 63];
      base64 += i + 1 < b.size() ? a[(v >> 6) & 63] : '=';
      base64 += i + 2 < b.size() ? a[v & 63] : '=';
    }
  }
  {
    // An earlier run that ended without a word: its take is on disk, unfinished.
    shell::TakeFiles crashed(folder, root_ / "videos", "zentu-");
    const std::int64_t id = crashed.begin();
    crashed.write(id, 0, shell::decode_base64(base64));
  }
  shell::TakeFiles running(folder, root_ / "videos", "zentu-");
  shell::TakeFiles other_host(folder, root_ / "videos", "zentu-");
  const std::int64_t held = other_host.begin();  // a take another running host writes: never touched
  other_host.write(held, 0, "still being written");
  const std::int64_t mine = running.begin();  // the take of this host's page, which then died
  running.write(mine, 0, shell::decode_base64(base64));

  running.recover(false);  // start-up: only what nobody holds
  std::vector<std::string> recovered = running.take_recovered();
  ASSERT_EQ(recovered.size(), 1u);
  const fs::path first = recovered[0];
  EXPECT_EQ(first.parent_path(), root_ / "videos");
  EXPECT_EQ(first.filename().string().rfind("zentu-20", 0), 0u) << first;
  EXPECT_EQ(first.extension(), ".webm");
  EXPECT_GT(fs::file_size(first), take.bytes.size());  // cues added

  running.recover(true);  // a new page: the take the old one left open is kept too, under a free name
  recovered = running.take_recovered();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_NE(recovered[0], first.string());
  EXPECT_EQ(slurp(recovered[0]), slurp(first));
  EXPECT_TRUE(running.take_recovered().empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 1u);  // the other host's take
  EXPECT_EQ(other_host.finish(held, false), 19u);

  // The file service's temporary files are removed unless a writer holds them.
  shell::PathScope scope(root_ / "app", {"$APPDATA", "$APPDATA/**"});
  shell::FsCommands fs_(root_ / "app", scope);
  put(root_ / "app" / ".zentu-AbC123", {1, 2, 3});
  put(root_ / "app" / ".zentu-kept", {1});
  const json writing = fs_.run("begin_write", {{"path", "deck.json"}, {"base", "appData"}});
  EXPECT_EQ(shell::remove_stale_temporaries(root_ / "app", ".zentu-"), 1);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ / "app")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u);  // ".zentu-kept" and the open write's own temporary file
  EXPECT_FALSE(fs::exists(root_ / "app" / ".zentu-AbC123"));
  fs_.run("write_piece", {{"id", writing}, {"data", "eA=="}});
  EXPECT_EQ(fs_.run("finish_write", {{"id", writing}, {"size", 1}}), 1u);
}

TEST_F(TakeTest, ARecoveredTakeIsStampedWithItsLastPieceAndARecoveredClipIsNamedAsAClip) {
  const fs::path folder = root_ / "state" / "takes";
  const Fixture take = unfinished_take(3);
  const std::string bytes(take.bytes.begin(), take.bytes.end());
  // 18:05:09.042 UTC on 14 December 2026, the moment of the last piece's write.
  const timespec last_piece{1797271509, 42'000'000};
  {
    shell::TakeFiles crashed(folder, root_ / "videos", "zentu-");
    for (shell::TakeKind kind : {shell::TakeKind::Recording, shell::TakeKind::Replay}) {
      const std::int64_t id = crashed.begin(kind);
      crashed.write(id, 0, bytes);
      crashed.write(id, bytes.size(), std::string(bytes, take.cluster_starts[1], 40));  // a piece cut off midway
    }
    for (const auto& e : fs::directory_iterator(folder)) {
      const timespec times[2] = {last_piece, last_piece};
      ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
    }
  }
  shell::TakeFiles next_start(folder, root_ / "videos", "zentu-");
  next_start.recover(false);
  std::vector<std::string> names;
  for (const std::string& path : next_start.take_recovered()) names.push_back(fs::path(path).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zentu-2026-12-14T18-05-09-042Z.webm", "zentu-replay-2026-12-14T18-05-09-042Z.webm"}));

  // The page asks for a clip by name; anything else is refused.
  shell::PathScope scope(root_ / "app", {"$APPDATA", "$APPDATA/**"});
  shell::FsCommands commands(root_ / "app", scope, &next_start);
  const json clip = commands.run("take_begin", {{"kind", "replay"}});
  const json recording = commands.run("take_begin", json::object());
  EXPECT_THROW(commands.run("take_begin", {{"kind", "../x"}}), shell::FsError);
  std::vector<std::string> working;
  for (const auto& e : fs::directory_iterator(folder)) working.push_back(e.path().filename().string());
  std::sort(working.begin(), working.end());
  ASSERT_EQ(working.size(), 2u);
  EXPECT_EQ(working[0].rfind("take-", 0), 0u);
  EXPECT_EQ(working[1].rfind("take-replay-", 0), 0u);
  commands.run("take_discard", {{"id", clip}});
  commands.run("take_discard", {{"id", recording}});
}

TEST_F(TakeTest, ACopyBesideATargetElsewhereIsNotedFirstAndWhatAKillLeftIsRemovedAtTheNextStart) {
  const fs::path target_dir = root_ / "chosen";
  const fs::path notes = root_ / "state" / "temp-notes";
  fs::create_directories(target_dir);
  shell::TempJournal journal(notes);

  // A run killed in the middle of a copy: its note and its temporary file stay, neither locked any more.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    shell::TempJournal::Note note = journal.note(target_dir, ".zentu-");
    std::string temp;
    const int fd = shell::create_temp_beside(target_dir / "show.webm", ".zentu-", temp);
    shell::write_all(fd, "half of a take");
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto names = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(names(target_dir).size(), 1u);
  ASSERT_EQ(names(notes).size(), 1u);

  // A copy under way in this run, and files beside the target that are not the host's: all left alone.
  shell::TempJournal::Note running = journal.note(target_dir, ".zentu-");
  std::string held;
  const int held_fd = shell::create_temp_beside(target_dir / "other.webm", ".zentu-", held);
  put(target_dir / ".zentu-notmine1", {1});
  put(target_dir / "show.webm.part", {1});
  EXPECT_EQ(journal.clean_up(".other-"), 0);  // a note of another prefix names nothing of this one
  EXPECT_EQ(names(notes).size(), 2u) << "the killed run's note is kept for its own prefix";
  EXPECT_EQ(journal.clean_up(".zentu-"), 1);
  std::vector<std::string> left = {fs::path(held).filename().string(), ".zentu-notmine1", "show.webm.part"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(target_dir), left);
  EXPECT_EQ(names(notes).size(), 1u);  // the running copy's
  ::close(held_fd);
  ::unlink(held.c_str());
  running = shell::TempJournal::Note();
  EXPECT_TRUE(names(notes).empty());

  // A finished copy across file systems leaves neither a temporary file nor a note.
  const fs::path small = root_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  shell::TakeFiles takes(small / "takes", root_ / "videos", "zentu-", ".zentu-");
  takes.set_temp_journal(&journal);
  const Fixture take = unfinished_take(2);
  const std::int64_t id = takes.begin();
  takes.write(id, 0, std::string(take.bytes.begin(), take.bytes.end()));
  EXPECT_EQ(takes.save(id, target_dir / "show.webm"), take.bytes.size());
  EXPECT_EQ(names(target_dir), (std::vector<std::string>{".zentu-notmine1", "show.webm", "show.webm.part"}));
  EXPECT_TRUE(names(notes).empty());
}

TEST_F(TakeTest, ATakeWhoseEndFailedIsRecoveredByIdAloneAsACrashWouldHave) {
  shell::PathScope scope(root_ / "app", {"$APPDATA", "$APPDATA/**"});
  shell::TakeFiles takes(root_ / "state" / "takes", root_ / "videos", "zentu-");
  shell::FsCommands fs_(root_ / "app", scope, &takes);
  const Fixture take = unfinished_take(3);
  const std::string bytes(take.bytes.begin(), take.bytes.end());
  const std::int64_t failed = takes.begin();
  takes.write(failed, 0, bytes);
  const std::int64_t next = takes.begin();  // the next take, already running: left alone
  takes.write(next, 0, bytes);
  const std::int64_t empty = takes.begin();  // its header only: nothing playable, so it goes
  takes.write(empty, 0, bytes.substr(0, take.cluster_starts[0]));

  const json moved = fs_.run("take_recover", {{"id", failed}});
  ASSERT_TRUE(moved.is_string());
  const fs::path path = moved.get<std::string>();
  EXPECT_EQ(path.parent_path(), root_ / "videos");
  EXPECT_GT(fs::file_size(path), take.bytes.size());  // finished: cues added
  EXPECT_EQ(fs_.run("take_recover", {{"id", failed}}), nullptr);  // once only
  EXPECT_EQ(fs_.run("take_recover", {{"id", 99}}), nullptr);
  EXPECT_EQ(fs_.run("take_recover", {{"id", empty}}), nullptr);
  EXPECT_TRUE(takes.take_recovered().empty());  // the page was told where it went; nothing to tell again

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root_ / "state" / "takes")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 1u);  // the running take only
  EXPECT_EQ(takes.write(next, bytes.size(), "x"), bytes.size() + 1);
}

TEST_F(TakeTest, AFullDiskKeepsWhatWasWrittenAndASaveAcrossFileSystemsCopies) {
  const fs::path small = root_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  shell::TakeFiles takes(small / "takes", root_ / "videos", "zentu-");
  const Fixture take = unfinished_take(60);  // far more than fits
  const std::int64_t id = takes.begin();
  std::size_t written = 0;
  std::string failure;
  for (std::size_t i = 0; i < take.cluster_ends.size(); ++i) {
    const std::size_t end = take.cluster_ends[i];
    try {
      EXPECT_EQ(takes.write(id, written, std::string(take.bytes.begin() + static_cast<std::ptrdiff_t>(written),
                                                     take.bytes.begin() + static_cast<std::ptrdiff_t>(end))),
                end);
      written = end;
    } catch (const shell::FsError& e) {
      failure = e.what();
      break;
    }
  }
  EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
  ASSERT_GT(written, take.cluster_ends[0]);
  // What was written stays, made playable: the cues are small enough to fit where the failed write was cut off.
  const std::uint64_t kept = takes.finish(id, true);
  EXPECT_GT(kept, written);
  // Saved to another file system: copied, then the working file goes.
  EXPECT_EQ(takes.save(id, root_ / "videos" / "kept.webm"), kept);
  EXPECT_EQ(fs::file_size(root_ / "videos" / "kept.webm"), kept);
  EXPECT_TRUE(fs::is_empty(small / "takes"));
  EXPECT_EQ(takes.progress(id), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  if (have_ffprobe()) {
    const std::string packets = run("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                                    (root_ / "videos" / "kept.webm").string() + "'");
    EXPECT_GT(std::atoi(packets.c_str()), 0) << packets;
  }
}

TEST_F(TakeTest, TemporaryFilesCarryTheApplicationsPrefixAndOnlyThoseAreCleanedUp) {
  shell::PathScope scope(root_ / "app", {"$APPDATA", "$APPDATA/**"});
  shell::FsCommands fs_(root_ / "app", scope, nullptr, ".app-");
  const json writing = fs_.run("begin_write", {{"path", "deck.json"}, {"base", "appData"}});
  std::vector<std::string> open;
  for (const auto& e : fs::directory_iterator(root_ / "app")) open.push_back(e.path().filename().string());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rfind(".app-", 0), 0u) << open[0];
  EXPECT_EQ(open[0].size(), 11u);

  for (const char* name : {".app-AbC123", ".other-AbC123", ".app-toolong1", "app-AbC1234"}) put(root_ / "app" / name, {1});
  EXPECT_EQ(shell::remove_stale_temporaries(root_ / "app", ""), 0);  // no prefix: nothing is the service's
  EXPECT_EQ(shell::remove_stale_temporaries(root_ / "app", ".app-"), 1);  // the open write's own file is held
  for (const char* kept : {".other-AbC123", ".app-toolong1", "app-AbC1234"}) EXPECT_TRUE(fs::exists(root_ / "app" / kept)) << kept;
  EXPECT_FALSE(fs::exists(root_ / "app" / ".app-AbC123"));
  EXPECT_TRUE(fs::exists(root_ / "app" / open[0]));
  fs_.run("write_piece", {{"id", writing}, {"data", "eA=="}});
  EXPECT_EQ(fs_.run("finish_write", {{"id", writing}, {"size", 1}}), 1u);
  EXPECT_EQ(slurp(root_ / "app" / "deck.json"), "x");
}

TEST_F(TakeTest, APageHoldsAtMostSixteenTakesOpenAndEachEndedOneMakesRoom) {
  const fs::path folder = root_ / "state" / "takes";
  shell::TakeFiles takes(folder, root_ / "videos", "zentu-");
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < shell::kMaxOpenTakes; ++i) ids.push_back(takes.begin());
  try {
    takes.begin();
    FAIL() << "a 17th take was begun";
  } catch (const shell::FsError& e) {
    EXPECT_STREQ(e.what(), "failed to start a recording: 16 recordings are open already, the most there may be at once");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 16);  // the refused one left nothing
  takes.discard(ids[0]);
  takes.write(ids[1], 0, "x");
  takes.save(ids[1], root_ / "videos" / "saved.webm");
  ids.push_back(takes.begin());
  ids.push_back(takes.begin());
  EXPECT_THROW(takes.begin(), shell::FsError);
  takes.recover(true);  // a new page: the old one's takes are let go, the empty ones removed
  EXPECT_TRUE(takes.take_recovered().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
  for (std::size_t i = 0; i < shell::kMaxOpenTakes; ++i) takes.begin();
}

TEST_F(TakeTest, AtStartEmptyTakesGoBrokenOnesAreKeptMarkedAndLinkedOnesAreLeftAlone) {
  const fs::path folder = root_ / "state" / "takes";
  fs::create_directories(folder);
  const Fixture good = unfinished_take(2);
  put(folder / "take-empty1.webm", {});
  put(folder / "take-good01.webm", good.bytes);
  put(folder / "take-broke1.webm", {'n', 'o', 't', ' ', 'w', 'e', 'b', 'm'});
  // A file of somewhere else, linked in as a take: recovery would rewrite and move it.
  const fs::path elsewhere = root_ / "elsewhere.webm";
  put(elsewhere, good.bytes);
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(elsewhere, folder / "take-linkd1.webm");

  ::testing::internal::CaptureStderr();
  shell::TakeFiles takes(folder, root_ / "videos", "zentu-", shell::kDefaultTempPrefix, "zentu");
  takes.recover(false);
  std::vector<std::string> recovered = takes.take_recovered();
  takes.recover(true);  // the page asks as it starts: nothing is found, or said, twice
  EXPECT_TRUE(takes.take_recovered().empty());
  const std::string said = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(recovered.size(), 2u);
  std::sort(recovered.begin(), recovered.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  EXPECT_EQ(fs::path(recovered[0]).parent_path(), root_ / "videos");
  EXPECT_EQ(fs::path(recovered[1]).parent_path(), root_ / "videos");
  EXPECT_TRUE(recovered[1].ends_with(".broken.webm")) << recovered[1];
  EXPECT_EQ(fs::path(recovered[1]).filename().string().rfind("zentu-20", 0), 0u) << recovered[1];
  EXPECT_EQ(slurp(recovered[1]), "not webm");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"take-linkd1.webm"});
  EXPECT_EQ(slurp(elsewhere), std::string(good.bytes.begin(), good.bytes.end()));
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // One line, for the broken take; the empty one held nothing to speak of.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("zentu: an interrupted recording could not be made playable"), std::string::npos) << said;
  EXPECT_NE(said.find(recovered[1]), std::string::npos) << said;
}

TEST_F(TakeTest, ABrokenTakeThatCannotBeMovedStaysMarkedWhereItIsAndIsSaidOnce) {
  const fs::path folder = root_ / "state" / "takes";
  fs::create_directories(folder);
  put(folder / "take-broke1.webm", {1, 2, 3, 4});
  put(root_ / "no-folder", {1});  // the videos "folder" is a file: nothing can be moved into it
  {
    shell::TakeFiles takes(folder, root_ / "no-folder", "zentu-");
    ::testing::internal::CaptureStderr();
    takes.recover(false);
    takes.recover(true);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(takes.take_recovered(), std::vector<std::string>{(folder / "take-broke1.broken.webm").string()});
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // The next start says it again, under the same name.
  shell::TakeFiles next(folder, root_ / "no-folder", "zentu-");
  next.recover(false);
  EXPECT_EQ(next.take_recovered(), std::vector<std::string>{(folder / "take-broke1.broken.webm").string()});
}
