// Where the paths of a batch lead, so that an output can be matched against every input.
//
// Two paths name the same file when both exist and share device and inode (on Windows the
// volume's serial number and file index), or when their canonical paths are equal; a path
// that does not exist yet is known by its canonical path alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vizir::cli {

// What a path leads to: the file's device, inode and size when it exists, and its canonical
// path where one can be found. `error` is the system's text when the path cannot be examined
// at all (a symbolic link loop, a name too long); the other fields then mean nothing.
struct FileId {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::string canonical;  // empty for a file that no path leads to (a pipe, as /dev/stdin)
    std::string error;
};

// The canonical paths of the folders a batch names, found once per folder. One cache per
// thread: it is not locked.
using FolderCanon = std::map<std::string, std::filesystem::path>;

// Looks `path` up (without opening it). A path that is no symbolic link is placed through
// its folder's canonical path, which `folders` keeps for the next path in the same folder.
FileId Identify(const std::string& path, FolderCanon& folders);

// Whether two identified paths name the same file.
bool Same(const FileId& a, const FileId& b);

// The files of a batch by device and inode and by canonical path, each with the jobs (by
// index) that name it.
class FileIndex {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void Add(const FileId& id, std::size_t job) {
        if (id.exists) byInode_[{id.device, id.inode}].push_back(job);
        if (!id.canonical.empty()) byPath_[id.canonical].push_back(job);
    }

    // The lowest job other than `self` whose file is `id` and that `accept`s, or npos.
    template <typename Accept>
    std::size_t Find(const FileId& id, std::size_t self, const Accept& accept) const {
        std::size_t found = npos;
        auto look = [&](const std::vector<std::size_t>& jobs) {
            for (const std::size_t j : jobs) {
                if (j != self && j < found && accept(j)) found = j;
            }
        };
        if (id.exists) {
            const auto at = byInode_.find({id.device, id.inode});
            if (at != byInode_.end()) look(at->second);
        }
        if (!id.canonical.empty()) {
            const auto at = byPath_.find(id.canonical);
            if (at != byPath_.end()) look(at->second);
        }
        return found;
    }

  private:
    struct InodeHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& key) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.second) *
                                                  0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint64_t>(key.first));
        }
    };
    std::unordered_map<std::pair<dev_t, ino_t>, std::vector<std::size_t>, InodeHash> byInode_;
    std::unordered_map<std::string, std::vector<std::size_t>> byPath_;
};

}  // namespace vizir::cli
