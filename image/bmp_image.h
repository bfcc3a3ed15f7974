// BmpImage: a picture in memory with a bit depth, a pixel grid, a palette at
// 1, 4 and 8 bits per pixel, and a resolution.
//
// At every depth the grid holds full colours, never palette indices; the depth
// only decides how the image is stored in a file and whether it has a palette.
// Coordinates: x counts columns from 0 at the left, y counts rows from 0 at the
// top. The grid is one contiguous column-major block: Column(x)[y] is pixel
// (x, y), and the Height() pixels of a column lie next to each other.
//
// Nothing here throws, prints or logs. Refused requests return false and change
// nothing; reads never fail (coordinates are clamped, missing palette entries
// read as White).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "image/bgra_pixel.h"
#include "image/codec_result.h"

namespace vizir {

struct GridAccess;

// What an unset resolution (0) stands for when it is saved or read in DPI.
inline constexpr std::int32_t DefaultPelsPerMeter = 3780;

class BmpImage {
  public:
    // 24 bits per pixel, 1 x 1, no palette, resolution unset. The single pixel
    // is White.
    BmpImage();
    // An independent copy with the source's depth, size, palette, pixels and
    // alpha channel (HasAlphaChannel).
    // The resolution travels through whole dots per inch (so 3780 becomes
    // 3779), and reading it stores DefaultPelsPerMeter into an unset field of
    // the source: the source is taken by non-const reference for that reason.
    BmpImage(BmpImage& source);
    BmpImage& operator=(const BmpImage&) = delete;
    ~BmpImage();

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    std::int32_t BitDepth() const { return bitDepth_; }
    // 2^BitDepth(), except 2^24 at 32 bits. Meaningful for 1, 4 and 8 bits.
    std::int32_t PaletteSize() const;
    bool HasPalette() const { return palette_ != nullptr; }

    // The pixel at (x, y) with x clamped into 0..Width()-1 and y into
    // 0..Height()-1. The reference stays valid until the next Resize.
    BgraPixel& PixelRef(std::int32_t x, std::int32_t y);
    BgraPixel ReadPixel(std::int32_t x, std::int32_t y) const;
    // Stores without clamping: the caller keeps x and y inside the image.
    bool WritePixel(std::int32_t x, std::int32_t y, BgraPixel pixel);

    // Unclamped access to one column of Height() pixels, 0 <= x < Width().
    BgraPixel* Column(std::int32_t x) { return grid_.get() + ColumnOffset(x); }
    const BgraPixel* Column(std::int32_t x) const { return grid_.get() + ColumnOffset(x); }

    // Entry `index` when the image has a palette and 0 <= index < PaletteSize();
    // White otherwise.
    BgraPixel PaletteEntry(std::int32_t index) const;
    // False, changing nothing, under the opposite condition.
    bool SetPaletteEntry(std::int32_t index, BgraPixel colour);
    // The palette entries, or null at 16, 24 and 32 bits.
    const BgraPixel* Palette() const { return palette_.get(); }

    // Replaces the grid by a White one of the new size; the depth, palette and
    // resolution stay, the alpha channel goes (HasAlphaChannel is false). False,
    // with nothing changed, when a side is below 1 or the grid cannot be
    // allocated.
    bool Resize(std::int32_t newWidth, std::int32_t newHeight);
    // Sets the depth (1, 4, 8, 16, 24 or 32) and rebuilds the palette: 1, 4 and
    // 8 bits get the standard table, even when the depth does not change; the
    // other depths have none. The pixels are not touched. The alpha channel
    // stays at 16 and 32 bits and goes at the others. False for any other
    // depth.
    bool ChangeBitDepth(std::int32_t newDepth);
    // Overwrites the palette with the standard table of the depth; false at 16,
    // 24 and 32 bits.
    bool FillStandardPalette();

    // Whether the alpha of the pixels is meaningful. A save at 32 bits then
    // writes a file that other programs read with its alpha: a 124-byte
    // BITMAPV5HEADER with bit fields (compression 3), masks red 0x00FF0000,
    // green 0x0000FF00, blue 0x000000FF, alpha 0xFF000000, and the sRGB
    // colour space. Without it a 32-bit save writes the 40-byte header and no
    // compression, and other programs ignore the alpha bytes. A load by
    // extended rules sets it when the file has an alpha mask (alpha bit
    // fields, or bit fields with an alpha mask in a longer header) and clears
    // it otherwise; strict loads and new images leave it false. Other depths
    // save as ever.
    bool HasAlphaChannel() const { return alphaChannel_; }
    void SetAlphaChannel(bool alpha) { alphaChannel_ = alpha; }

    // Resolution in pixels per metre; 0 means unset.
    std::int32_t XPelsPerMeter() const { return xPelsPerMeter_; }
    std::int32_t YPelsPerMeter() const { return yPelsPerMeter_; }
    void SetPelsPerMeter(std::int32_t x, std::int32_t y) {
        xPelsPerMeter_ = x;
        yPelsPerMeter_ = y;
    }
    // Resolution in dots per inch, truncated both ways. Reading an unset field
    // stores DefaultPelsPerMeter in it first (so it reads as 96). SetDpi
    // saturates values whose pixels per metre do not fit in 32 bits.
    void SetDpi(std::int32_t horizontalDpi, std::int32_t verticalDpi);
    std::int32_t HorizontalDpi();
    std::int32_t VerticalDpi();

    // Reads a BMP file: 1, 4, 8, 24 or 32 bits per pixel uncompressed, or 16
    // bits with or without bit-field masks; bottom-up rows only. These are the
    // strict rules, the default; LoadOptions::rules = ReadRules::Extended reads
    // top-down, RLE, OS/2, 32-bit bit-field, 2-bit and header-less files too. True once the
    // headers are accepted, also when the pixel data ends early (the rows not
    // in the file stay White). A refusal leaves a 1 x 1 1-bit image, except
    // when the file does not start with "BM", which leaves the image as it was.
    // A failed read (ReadFailed) is a refusal, never the end of the data.
    // The codec's free functions (bmpfile/bmp_load.h) load from memory too.
    bool LoadFile(const char* path);
    LoadResult Load(const char* path, const LoadOptions& options = LoadOptions{});
    // The same from a stream open for reading, from where it stands (the start
    // of the file); the stream is read only forward and stays open.
    LoadResult Load(std::FILE* file, const LoadOptions& options = LoadOptions{});
    // Writes the image at its own depth: indexed depths with their full colour
    // table and every pixel mapped to its nearest palette colour, 16 bits as
    // 5-6-5 bit fields. The file is written beside the target and moved over
    // it only when every byte was written, so a failed save leaves an existing
    // target as it was. True when the file was written completely.
    // The codec's free functions (bmpfile/bmp_save.h) save into memory too.
    bool SaveFile(const char* path);
    SaveResult Save(const char* path);

    // The index of the palette entry nearest to `pixel` in red, green and blue
    // (squared distance; the lowest index wins ties).
    std::uint8_t NearestPaletteIndex(BgraPixel pixel) const;

  private:
    friend struct GridAccess;

    std::size_t ColumnOffset(std::int32_t x) const {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(height_);
    }
    // Replaces the grid by one of the new size whose pixels are not set.
    bool AllocateGrid(std::int32_t newWidth, std::int32_t newHeight);
    void ResetToOneBit();

    std::int32_t bitDepth_ = 24;
    std::int32_t width_ = 1;
    std::int32_t height_ = 1;
    std::unique_ptr<BgraPixel[]> grid_;
    std::unique_ptr<BgraPixel[]> palette_;
    std::int32_t xPelsPerMeter_ = 0;
    std::int32_t yPelsPerMeter_ = 0;
    bool alphaChannel_ = false;
};

}  // namespace vizir
