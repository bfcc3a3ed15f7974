/*
 * Reads bytes forward from a stdio stream or a memory block, and keeps apart the end of the data
 * and a failed read. Sequential calls move the stream or position_ and record what they met in
 * ended_ and error_. For parallel reading, OpenPositional fixes a base, ReadAt reads relative to
 * it without changing the object, and EndPositional moves the source on and merges the outcome
 * back. Sequential reads must wait until that last call.
 */
#include "bmpfile/byte_source.h"

#include <cerrno>
#include <cstring>

#include "bmpfile/file_skip.h"
#include "bmpfile/save_controls.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>
#define VIZIR_POSITIONAL_READS 1
#endif

namespace vizir {
namespace {

// 0 while reading `file` has not failed; once a read has (its error indicator
// is set, as opposed to the end of the file), the error number of that
// failure. Called right after the read that came up short, before anything
// else can change errno.
int ReadErrorOf(std::FILE* file) {
    if (!std::ferror(file)) return 0;
    // EIO stands in when errno is 0, so that a failure is never reported as no error.
    return errno != 0 ? errno : EIO;
}

}  // namespace

std::size_t ByteSource::Read(void* buffer, std::size_t count) {
    if (file_) {
        const std::size_t got = std::fread(buffer, 1, count, file_);
        // Only the first failure is kept; a short read at the end of the file leaves error_ at 0.
        if (got < count && error_ == 0) error_ = ReadErrorOf(file_);
        return got;
    }
    const std::size_t left = bytes_.size() - position_;
    const bool cut = count > left;
    const std::size_t got = cut ? left : count;
    if (got > 0) std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += got;
    // Set only when more was asked for than was left, as a stream does. With 10 bytes left,
    // reading 10 does not end the source; the next read of 1 byte does.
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
    // Stops at the end without setting ended_; the next read finds nothing and sets it. The
    // comparison is made in 64 bits, before count is narrowed.
    position_ += static_cast<std::uint64_t>(count) < left ? static_cast<std::size_t>(count) : left;
}

bool ByteSource::Ended() const {
    // ended_ counts for streams too, because the seek in EndPositional clears the stream's
    // end-of-file indicator.
    if (file_) return ended_ || std::feof(file_) || std::ferror(file_);
    return ended_;
}

bool ByteSource::OpenPositional() {
    if (!file_) return !ended_;
    int descriptor = -1;
    std::int64_t at = 0;
    if (!RegularFileAt(descriptor, at)) return false;
    descriptor_ = descriptor;
    base_ = at;
    return true;
}

bool ByteSource::FileOffset(int& descriptor, std::int64_t& offset) const {
    return descriptor_ < 0 && RegularFileAt(descriptor, offset);
}

bool ByteSource::RegularFileAt(int& descriptor, std::int64_t& offset) const {
#ifdef VIZIR_POSITIONAL_READS
    if (!file_ || Ended() || error_ != 0) return false;
    const int fd = fileno(file_);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // Asks the stream, not the descriptor, whose own offset may be ahead by what stdio has
    // buffered.
    const off_t at = ftello(file_);
    if (at < 0) return false;
    descriptor = fd;
    offset = at;
    return true;
#else
    (void)descriptor;
    (void)offset;
    return false;
#endif
}

std::size_t ByteSource::ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                               int& error) const {
    if (!file_) {
        // position_ stays put during positional reads and so serves as the base for memory.
        const std::size_t at = position_ + static_cast<std::size_t>(offset);
        if (at >= bytes_.size()) return 0;
        const std::size_t left = bytes_.size() - at;
        const std::size_t got = count < left ? count : left;
        std::memcpy(buffer, bytes_.data() + at, got);
        return got;
    }
#ifdef VIZIR_POSITIONAL_READS
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    // pread may return fewer bytes than asked before the end, so the loop goes on from what it
    // has. With base_ 1078, offset 4096 and 1000 bytes read, the next call starts at 6174.
    while (got < count) {
        const ssize_t n =
            pread(descriptor_, out + got, count - got,
                  static_cast<off_t>(base_ + offset + static_cast<std::int64_t>(got)));
        if (n < 0) {
            // A read a signal interrupted goes on, unless the signal asked for a cancel.
            if (errno == EINTR && !CancelRequested()) continue;
            error = errno != 0 ? errno : EIO;
            break;
        }
        // Zero bytes means the end of the file: the count comes back short and error is left
        // alone.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
#else
    (void)buffer;
    (void)count;
    (void)offset;
    error = EIO;
    return 0;
#endif
}

void ByteSource::EndPositional(std::int64_t consumed, bool shortRead, int error) {
    if (error != 0 && error_ == 0) error_ = error;
    if (shortRead) ended_ = true;
    // A read that came short read up to the end of the data.
    if (!file_) {
        const std::size_t left = bytes_.size() - position_;
        // The consumed count matters only when no read came short, and even then the position is
        // held to the end of the block.
        position_ += !shortRead && static_cast<std::uint64_t>(consumed) < left
                         ? static_cast<std::size_t>(consumed)
                         : left;
        return;
    }
#ifdef VIZIR_POSITIONAL_READS
    // The positional reads did not move the stream, so it is moved here: with base_ 1078 and 3000
    // bytes consumed, to 4078.
    const int moved = shortRead ? fseeko(file_, 0, SEEK_END)
                                : fseeko(file_, static_cast<off_t>(base_ + consumed), SEEK_SET);
    if (moved != 0 && error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
#endif
}

}  // namespace vizir
