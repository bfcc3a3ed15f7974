// Pixel and block copies. The block bounds are cut in 64-bit arithmetic, so
// that bounds and positions anywhere in the 32-bit range cannot overflow;
// for every input whose 32-bit arithmetic does not overflow the cuts are the
// same.
#include "utilities/pixel_copy.h"

#include <algorithm>

namespace vizir {
namespace {

// A rectangle of the source after the cuts, and where its top-left lands.
struct Block {
    std::int64_t left, right, top, bottom;
    std::int64_t destinationX, destinationY;
};

Block CutBlock(const BmpImage& source, std::int64_t left, std::int64_t right, std::int64_t bottom,
               std::int64_t top, const BmpImage& destination, std::int64_t destinationX,
               std::int64_t destinationY) {
    if (bottom < top) std::swap(bottom, top);
    if (right >= source.Width()) right = source.Width() - 1;
    if (left < 0) left = 0;
    if (bottom >= source.Height()) bottom = source.Height() - 1;
    if (top < 0) top = 0;
    if (right - left + destinationX >= destination.Width())
        right = left - destinationX + destination.Width() - 1;
    if (bottom - top + destinationY >= destination.Height())
        bottom = top - destinationY + destination.Height() - 1;
    return Block{left, right, top, bottom, destinationX, destinationY};
}

bool IsKey(const BgraPixel& pixel, const BgraPixel& key) {
    return pixel.red == key.red && pixel.green == key.green && pixel.blue == key.blue;
}

// Runs `copy(sourcePixel, destinationPixel)` for every block pixel that lands
// at or right of column 0 and at or below row 0. After the cuts the source
// coordinates lie inside the source and the destination coordinates at or
// before the destination's last column and row, so the grid is addressed
// directly. Pixels that would land left of or above the destination are not
// visited at all; they would be skipped anyway.
template <typename Copy>
void ForEachBlockPixel(BmpImage& source, const Block& block, BmpImage& destination, Copy copy) {
    const std::int64_t firstX = std::max(block.left, block.left - block.destinationX);
    const std::int64_t firstY = std::max(block.top, block.top - block.destinationY);
    if (firstX > block.right || firstY > block.bottom) return;
    const auto destinationColumn = [&](std::int64_t x) {
        return destination.Column(static_cast<std::int32_t>(block.destinationX + (x - block.left)));
    };
    const std::int64_t rowShift = block.destinationY - block.top;
    if (&source == &destination) {
        // Within one image a pixel written earlier may be read later: keep the
        // order rows top to bottom, columns left to right.
        for (std::int64_t y = firstY; y <= block.bottom; ++y) {
            for (std::int64_t x = firstX; x <= block.right; ++x) {
                copy(source.Column(static_cast<std::int32_t>(x))[y],
                     destinationColumn(x)[y + rowShift]);
            }
        }
        return;
    }
    // Different images: no pixel is read after a write could reach it, so the
    // grid is walked column by column, the order it lies in memory.
    for (std::int64_t x = firstX; x <= block.right; ++x) {
        const BgraPixel* from = source.Column(static_cast<std::int32_t>(x));
        BgraPixel* to = destinationColumn(x) + rowShift;
        for (std::int64_t y = firstY; y <= block.bottom; ++y) copy(from[y], to[y]);
    }
}

}  // namespace

void CopyPixel(BmpImage& source, std::int32_t sourceX, std::int32_t sourceY, BmpImage& destination,
               std::int32_t destinationX, std::int32_t destinationY) {
    const BgraPixel& from = source.PixelRef(sourceX, sourceY);
    BgraPixel& to = destination.PixelRef(destinationX, destinationY);
    to = from;
}

void CopyPixelExcept(BmpImage& source, std::int32_t sourceX, std::int32_t sourceY,
                     BmpImage& destination, std::int32_t destinationX, std::int32_t destinationY,
                     const BgraPixel& keyColour) {
    if (IsKey(source.PixelRef(sourceX, sourceY), keyColour)) return;
    CopyPixel(source, sourceX, sourceY, destination, destinationX, destinationY);
}

void CopyBlock(BmpImage& source, std::int32_t left, std::int32_t right, std::int32_t bottom,
               std::int32_t top, BmpImage& destination, std::int32_t destinationX,
               std::int32_t destinationY) {
    const Block block =
        CutBlock(source, left, right, bottom, top, destination, destinationX, destinationY);
    ForEachBlockPixel(source, block, destination,
                      [](const BgraPixel& from, BgraPixel& to) { to = from; });
}

void CopyBlockExcept(BmpImage& source, std::int32_t left, std::int32_t right, std::int32_t bottom,
                     std::int32_t top, BmpImage& destination, std::int32_t destinationX,
                     std::int32_t destinationY, const BgraPixel& keyColour) {
    const Block block =
        CutBlock(source, left, right, bottom, top, destination, destinationX, destinationY);
    // The key is read through the reference for every pixel: it may be a
    // pixel of the destination that the copy itself changes.
    ForEachBlockPixel(source, block, destination,
                      [&keyColour](const BgraPixel& from, BgraPixel& to) {
                          if (!IsKey(from, keyColour)) to = from;
                      });
}

}  // namespace vizir
