// The C++ library in a few lines: load, highlight a rectangle, save.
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

    const vizir::SaveResult saved = image.Save(argv[2]);
    if (!saved.ok()) {
        std::cerr << argv[2] << ": " << saved.Message() << '\n';
        return 3;
    }
    std::cout << image.Width() << " x " << image.Height() << " at " << image.BitDepth()
              << " bits per pixel\n";
    return 0;
}
