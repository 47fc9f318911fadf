#pragma once
// Where the host notes the folders it writes temporary files into beyond those the start-up clean-up looks
// in (a save's copy across file systems writes one beside the user's chosen file). Each note is a file of its
// own in the journal folder (in the host's state folder, outside the page's file scope), written and flushed
// before the temporary file exists, locked while its writer runs and removed once the temporary file is gone.
// A note that a kill left behind is found by `clean_up` at the next start, which removes the temporary files
// of that folder that no running writer holds, then the note.
#include <filesystem>
#include <string>

namespace shell {

class TempJournal {
 public:
  // Held while the temporary file may exist; dropping it removes the note.
  class Note {
   public:
    Note() = default;
    Note(Note&& other) noexcept;
    Note& operator=(Note&& other) noexcept;
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
    ~Note();

   private:
    friend class TempJournal;
    Note(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void release();
    int fd_ = -1;
    std::filesystem::path path_;
  };

  explicit TempJournal(std::filesystem::path folder);

  // Notes that temporary files `prefix` and six characters are about to be written in `folder`; throws
  // FsError when the note cannot be made (the write then does not begin).
  Note note(const std::filesystem::path& folder, const std::string& prefix);

  // Removes what the notes of ended runs point at, and the notes; only temporary files named `prefix` and six
  // characters, and only notes naming that prefix. Answers how many temporary files went.
  int clean_up(const std::string& prefix);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace shell
