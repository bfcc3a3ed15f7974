#include "image/bmp_image.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "image/integer_power.h"
#include "image/nothrow_array.h"
#include "image/palette_matcher.h"
#include "image/standard_palette.h"
#include "image/tile_tasks.h"

namespace vizir {
namespace {

bool HasPaletteDepth(std::int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8;
}

bool IsSupportedDepth(std::int32_t depth) {
    return HasPaletteDepth(depth) || depth == 16 || depth == 24 || depth == 32;
}

// Asks for a large grid to be backed by huge pages where the system offers
// them: filling a fresh grid then faults in a page per 2 MiB instead of one
// per 4 KiB, and freeing it is as much quicker. Only a hint; nothing changes
// when it is not taken.
void HintHugePages([[maybe_unused]] void* grid, [[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 21;
    if (bytes < 2 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(grid);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    if (end > first)
        madvise(static_cast<char*>(grid) + (first - start), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

BmpImage::BmpImage() : grid_(new BgraPixel[1]) {
    grid_[0] = White;
}

BmpImage::~BmpImage() = default;

std::int32_t BmpImage::PaletteSize() const {
    return IntegerPower(2, bitDepth_ == 32 ? 24 : bitDepth_);
}

BgraPixel& BmpImage::PixelRef(std::int32_t x, std::int32_t y) {
    if (x >= width_) x = width_ - 1;
    if (x < 0) x = 0;
    if (y >= height_) y = height_ - 1;
    if (y < 0) y = 0;
    return grid_[ColumnOffset(x) + static_cast<std::size_t>(y)];
}

BgraPixel BmpImage::ReadPixel(std::int32_t x, std::int32_t y) const {
    return const_cast<BmpImage*>(this)->PixelRef(x, y);
}

bool BmpImage::WritePixel(std::int32_t x, std::int32_t y, BgraPixel pixel) {
    grid_[ColumnOffset(x) + static_cast<std::size_t>(y)] = pixel;
    return true;
}

BgraPixel BmpImage::PaletteEntry(std::int32_t index) const {
    if (!HasPaletteDepth(bitDepth_) || !palette_ || index < 0 || index >= PaletteSize()) {
        return White;
    }
    return palette_[static_cast<std::size_t>(index)];
}

bool BmpImage::SetPaletteEntry(std::int32_t index, BgraPixel colour) {
    if (!HasPaletteDepth(bitDepth_) || !palette_ || index < 0 || index >= PaletteSize()) {
        return false;
    }
    palette_[static_cast<std::size_t>(index)] = colour;
    return true;
}

bool BmpImage::AllocateGrid(std::int32_t newWidth, std::int32_t newHeight) {
    if (newWidth < 1 || newHeight < 1) return false;
    std::unique_ptr<BgraPixel[]> grid = AllocateArray<BgraPixel>(
        static_cast<std::uint64_t>(newWidth) * static_cast<std::uint64_t>(newHeight));
    if (!grid) return false;
    HintHugePages(grid.get(), static_cast<std::uint64_t>(newWidth) *
                                  static_cast<std::uint64_t>(newHeight) * sizeof(BgraPixel));
    grid_ = std::move(grid);
    width_ = newWidth;
    height_ = newHeight;
    return true;
}

bool BmpImage::Resize(std::int32_t newWidth, std::int32_t newHeight) {
    if (!AllocateGrid(newWidth, newHeight)) return false;
    alphaChannel_ = false;
    // A large grid is whitened on several threads, each on a part of its
    // own: the first writes fault the fresh pages in, which one thread alone
    // does slowly.
    const std::uint64_t pixels = ColumnOffset(width_);
    const unsigned parts = TileThreads(width_, pixels);
    BgraPixel* grid = grid_.get();
    auto whiten = [grid, pixels, parts](unsigned k) {
        std::fill(grid + pixels * k / parts, grid + pixels * (k + 1) / parts, White);
    };
    if (parts == 1) {
        whiten(0);
    } else {
        TileTasks tasks;
        tasks.Start(parts, whiten);
        tasks.Wait();
    }
    return true;
}

bool BmpImage::ChangeBitDepth(std::int32_t newDepth) {
    if (!IsSupportedDepth(newDepth)) return false;
    bitDepth_ = newDepth;
    if (newDepth != 16 && newDepth != 32) alphaChannel_ = false;
    palette_.reset();
    if (HasPaletteDepth(newDepth)) {
        palette_.reset(new BgraPixel[static_cast<std::size_t>(IntegerPower(2, newDepth))]);
        FillStandardPalette();
    }
    return true;
}

bool BmpImage::FillStandardPalette() {
    if (!HasPaletteDepth(bitDepth_) || !palette_) return false;
    return WriteStandardPalette(bitDepth_, palette_.get());
}

void BmpImage::ResetToOneBit() {
    Resize(1, 1);
    ChangeBitDepth(1);
}

std::uint8_t BmpImage::NearestPaletteIndex(BgraPixel pixel) const {
    // Without a palette every entry reads as White, so the first one wins.
    if (!palette_ || !HasPaletteDepth(bitDepth_)) return 0;
    return LinearNearest(palette_.get(), PaletteSize(), pixel);
}

}  // namespace vizir
