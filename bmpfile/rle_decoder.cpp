/*
 * Decodes a run-length stream of 8-bit or, with `four`, 4-bit palette indices into a grid of
 * colours. The grid is first filled with entry 0, so pixels the stream skips keep that colour.
 * StreamBytes feeds the loop single bytes, and x and y follow the stream's position, which may lie
 * beyond the right edge. A stream that stops before its end marker leaves rows it never reached;
 * these turn white and their number is returned.
 */
#include "bmpfile/rle_decoder.h"

#include <algorithm>
#include <memory>
#include <new>

namespace vizir {
namespace {

// The bytes of a run-length stream, read in pieces.
class StreamBytes {
  public:
    explicit StreamBytes(RleInput& in) : in_(in) {}
    int Next() {
        if (at_ == held_) {
            if (ended_) return -1;
            held_ = in_.Read(piece_, sizeof piece_);
            at_ = 0;
            // A short read is taken as the end, so from then on Next returns -1 without calling
            // Read again.
            if (held_ < sizeof piece_) ended_ = true;
            if (held_ == 0) return -1;
        }
        return piece_[at_++];
    }

  private:
    RleInput& in_;
    std::uint8_t piece_[65536] = {};
    std::size_t at_ = 0;
    std::size_t held_ = 0;
    bool ended_ = false;
};

}  // namespace

std::int32_t DecodeRle(RleInput& in, DecodeGrid grid, const BgraPixel* colours, bool topDown,
                       bool four, bool& failed) {
    // The grid and the palette are local, so that the loops below keep them off the pixels
    // they store.
    BgraPixel palette[256];
    std::copy(colours, colours + 256, palette);
    const std::int32_t width = grid.width;
    const std::int32_t height = grid.height;
    grid.FillRows(0, height, palette[0]);
    std::unique_ptr<StreamBytes> bytes(new (std::nothrow) StreamBytes(in));
    if (!bytes) {
        failed = true;
        return 0;
    }
    std::int64_t x = 0;
    std::int64_t y = 0;  // stream rows, in the order the file stores them
    bool finished = false;
    const auto put = [&](unsigned index) {
        if (y < height && x < width) {
            const auto t = static_cast<std::int32_t>(y);
            grid.Put(x, topDown ? t : height - 1 - t, palette[index]);
        }
        ++x;
    };
    while (y < height) {
        const int count = bytes->Next();
        const int value = bytes->Next();
        // Testing the second byte is enough: once Next has returned -1 it keeps doing so, so a
        // missing count means a missing value.
        if (value < 0) break;
        if (count > 0) {
            // A delta or literal run can leave x beyond the width, hence the floor of 0.
            const std::int64_t room = std::max<std::int64_t>(0, width - x);
            const int n = static_cast<int>(std::min<std::int64_t>(count, room));
            for (int i = 0; i < n; ++i) {
                put(four ? (i % 2 == 0 ? static_cast<unsigned>(value) >> 4
                                       : static_cast<unsigned>(value) & 15u)
                         : static_cast<unsigned>(value));
            }
            // put has moved x by n; the clipped rest is added undrawn, so a run never wraps into
            // the next row.
            x += count - n;
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            finished = true;
            break;
        } else if (value == 2) {
            const int dx = bytes->Next();
            const int dy = bytes->Next();
            if (dy < 0) break;
            x += dx;
            y += dy;
        } else {
            // At 4 bits, 5 pixels take 3 bytes, the last giving only its high half, and a pad byte
            // follows to keep the run's length even.
            const int stored = four ? (value + 1) / 2 : value;
            int left = value;
            bool cut = false;
            for (int i = 0; i < stored; ++i) {
                const int b = bytes->Next();
                if (b < 0) {
                    cut = true;
                    break;
                }
                if (four) {
                    put(static_cast<unsigned>(b) >> 4);
                    if (--left > 0) put(static_cast<unsigned>(b) & 15u);
                    --left;
                } else {
                    put(static_cast<unsigned>(b));
                }
            }
            if (cut) break;
            if (stored % 2 == 1 && bytes->Next() < 0) break;
        }
    }
    // Checked ahead of the returns below, so a read error is reported even if no row is missing.
    // `failed` is never cleared here.
    if (in.Error() != 0) failed = true;
    if (finished || y >= height) return 0;
    // A row already begun counts as reached. With height 10, y 3 and x 5, reached is 4 and 6 rows
    // are missing: image rows 0 to 5 when stored bottom-up.
    const std::int64_t reached = y + (x > 0 ? 1 : 0);
    const auto missing = static_cast<std::int32_t>(height - reached);
    if (topDown) {
        grid.FillRows(static_cast<std::int32_t>(reached), height, White);
    } else {
        grid.FillRows(0, missing, White);
    }
    return missing;
}

}  // namespace vizir
