// Where a reader's bytes come from: a stream open for reading or a block of
// memory, read forward only. Both give the same bytes and the same ends: a
// read comes up short only at the end of the data or when the stream fails,
// and Error() tells the two apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "bmpfile/little_endian.h"
#include "image/bgra_pixel.h"

namespace vizir {

// Closes a stream the library opened.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class ByteSource {
  public:
    explicit ByteSource(std::FILE* file) : file_(file) {}
    explicit ByteSource(std::span<const std::byte> bytes) : bytes_(bytes) {}

    // Up to `count` bytes into `buffer`; fewer at the end of the data or when
    // a read fails. The number read.
    std::size_t Read(void* buffer, std::size_t count);

    // One field, stored only when all its bytes were read: a 16- or 32-bit
    // integer from its little-endian bytes, or a colour-table entry as its
    // four bytes in file order. Once the data has ended or a read has failed,
    // nothing more is read and the field keeps its value.
    template <typename T>
    bool ReadField(T& field) {
        static_assert(std::is_integral_v<T> || std::is_same_v<T, BgraPixel>);
        unsigned char bytes[sizeof(T)];
        if (!ReadWhole(bytes, sizeof bytes)) return false;
        if constexpr (std::is_integral_v<T>) {
            field = LoadLE<T>(bytes);
        } else {
            std::memcpy(&field, bytes, sizeof bytes);
        }
        return true;
    }

    // Moves `count` bytes forward, as reading and discarding them would.
    // Does nothing once the data has ended or a read has failed.
    void Skip(std::int64_t count);

    // Whether a read came up short: the data ended or a read failed.
    bool Ended() const;

    // Positional reads, which several threads may make at once: ReadAt reads
    // up to `count` bytes from `offset` bytes after the place where the source
    // stood when OpenPositional() returned true (false: the source cannot be
    // read so, a pipe for instance, and only Read serves). `error` gets the
    // errno of a failed read, untouched otherwise. Finish with
    // EndPositional(consumed, shortRead, error): the source then stands
    // `consumed` bytes further on (at the end of the data when a read came
    // short), as reading in order would have left it, and Ended() and
    // Error() tell what the reads met.
    bool OpenPositional();
    std::size_t ReadAt(void* buffer, std::size_t count, std::int64_t offset, int& error) const;
    void EndPositional(std::int64_t consumed, bool shortRead, int error);

    // For a stream on a regular file that has neither ended nor failed, and
    // outside positional reads: its descriptor and the offset in the file of
    // the next byte Read would give. False otherwise (memory, a pipe).
    bool FileOffset(int& descriptor, std::int64_t& offset) const;

    // 0 while no read has failed; the error number of the first that did.
    int Error() const { return error_; }

  private:
    bool ReadWhole(void* buffer, std::size_t count);
    // A stream on a regular file that has neither ended nor failed: its
    // descriptor and the offset of the next byte Read would give.
    bool RegularFileAt(int& descriptor, std::int64_t& offset) const;

    std::FILE* file_ = nullptr;
    std::span<const std::byte> bytes_;
    std::size_t position_ = 0;
    bool ended_ = false;     // memory, or positional reads: a read came up short
    int descriptor_ = -1;    // positional reads of a file
    std::int64_t base_ = 0;  // where positional offsets count from
    int error_ = 0;
};

}  // namespace vizir
