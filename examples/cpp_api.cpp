// The C++ library in a few lines: load, highlight a rectangle, paste a thumbnail of the
// result into its top-right corner, save.
//
//   cpp_api INPUT.bmp OUTPUT.bmp
#include <iostream>

#include <vizir/vizir.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cpp_api INPUT.bmp OUTPUT.bmp\n";
        return 2;
    }
    vizir::BmpImage image;
    const vizir::LoadResult loaded = image.Load(argv[1]);
    if (!loaded.ok()) {
        std::cerr << argv[1] << ": " << loaded.Message() << '\n';
        return 1;
    }
    if (loaded.truncated()) std::cerr << argv[1] << ": " << loaded.missingRows << " rows missing\n";

    // Brighten the middle half by 50 %; rows count from the top.
    const vizir::Rectangle middle{image.Width() / 4, image.Height() / 4, image.Width() / 2 - 1,
                                  image.Height() / 2 - 1};
    vizir::ScaleRectangle(image, middle, 150);
    image.PixelRef(0, 0).red = 255;  // pixels hold full colours at every depth

    vizir::BmpImage thumbnail(image);                        // an independent copy
    if (!vizir::RescaleImage(thumbnail, 'W', 40)) return 1;  // 40 pixels wide, 24 bits
    // Into the top-right corner, leaving out pure white; the bounds are left, right, bottom, top.
    vizir::CopyBlockExcept(thumbnail, 0, thumbnail.Width() - 1, thumbnail.Height() - 1, 0, image,
                           image.Width() - thumbnail.Width(), 0, vizir::White);

    const vizir::SaveResult saved = image.Save(argv[2]);
    if (!saved.ok()) {
        std::cerr << argv[2] << ": " << saved.Message() << '\n';
        return 3;
    }
    std::cout << image.Width() << " x " << image.Height() << " at " << image.BitDepth()
              << " bits per pixel\n";
    return 0;
}
