// The file a batch job's output names, looked at and held open while the job replaces it.
//
// A result is renamed over its target, and a rename drops the replaced file while it holds the
// folder's lock: with the file's last reference gone inside it, the freeing of the file's pages
// and blocks (on a file system mounted with `discard`, a trim the job waits for) would stall
// every other job creating or replacing a file in the same folder. Held here, the replaced file
// goes when the job ends, in the job's own thread and outside that lock. Holding it changes
// nothing else: the descriptor reads and writes nothing, and a file with other names keeps them.
#pragma once

#include <string>

#include "cli/cli_support.h"

namespace vizir::cli {

class HeldOutput {
  public:
    // Looks `path` up once; holds it when it is a regular file (where the system can hold a
    // file without opening it for reading; elsewhere it is only looked at).
    explicit HeldOutput(const std::string& path);
    ~HeldOutput();
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    // The output is a regular file or does not exist (or could not be examined).
    bool FileOrAbsent() const { return fileOrAbsent_; }

    // The same for SavedThroughRename, where the look asked what it asks (links followed, the
    // name's type or its absence); NotLooked where it could not tell (a lookup that failed for
    // another reason) or looked otherwise (Windows).
    OutputLook Look() const { return look_; }

  private:
    int descriptor_ = -1;
    bool fileOrAbsent_ = true;
    OutputLook look_ = OutputLook::NotLooked;
};

}  // namespace vizir::cli
