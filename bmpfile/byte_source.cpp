#include "bmpfile/byte_source.h"

#include <cerrno>
#include <cstring>

#include "bmpfile/file_skip.h"

namespace vizir {
namespace {

// 0 while reading `file` has not failed; once a read has (its error indicator
// is set, as opposed to the end of the file), the error number of that
// failure. Called right after the read that came up short, before anything
// else can change errno.
int ReadErrorOf(std::FILE* file) {
    if (!std::ferror(file)) return 0;
    return errno != 0 ? errno : EIO;
}

}  // namespace

std::size_t ByteSource::Read(void* buffer, std::size_t count) {
    if (file_) {
        const std::size_t got = std::fread(buffer, 1, count, file_);
        if (got < count && error_ == 0) error_ = ReadErrorOf(file_);
        return got;
    }
    const std::size_t left = bytes_.size() - position_;
    const bool cut = count > left;
    const std::size_t got = cut ? left : count;
    if (got > 0) std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += got;
    if (cut) ended_ = true;
    return got;
}

bool ByteSource::ReadWhole(void* buffer, std::size_t count) {
    if (Ended()) return false;
    return Read(buffer, count) == count;
}

void ByteSource::Skip(std::int64_t count) {
    if (count <= 0 || Ended()) return;
    if (file_) {
        SkipBytes(file_, count);
        if (error_ == 0) error_ = ReadErrorOf(file_);
        return;
    }
    const std::size_t left = bytes_.size() - position_;
    position_ += static_cast<std::uint64_t>(count) < left ? static_cast<std::size_t>(count) : left;
}

bool ByteSource::Ended() const {
    if (file_) return std::feof(file_) || std::ferror(file_);
    return ended_;
}

}  // namespace vizir
