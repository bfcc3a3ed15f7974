// Draws the sample picture shipped as examples/sample.bmp: a sky-to-sea
// gradient with a sun and soft ripples, 160 x 120 at 24 bits per pixel.
//
//   make_sample OUTPUT.bmp
#include <cmath>
#include <cstdio>

#include "image/bmp_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.bmp\n");
        return 2;
    }
    vizir::BmpImage image;
    image.Resize(160, 120);
    image.SetDpi(96, 96);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Rows run from 0 to 119, so t is exactly 0 at the top and 1 at the bottom: red falls
            // from 250 to 80 and blue rises from 110 to 240.
            const double t = y / 119.0;
            double red = 250 - 170 * t;
            double green = 170 + 30 * std::sin(t * 3.0);
            double blue = 110 + 130 * t;
            // From row 71 down, the sky's colours are replaced, not blended.
            if (y > 70) {  // the sea ripples
                const double ripple = 18 * std::sin(x * 0.35 + y * 0.9) * std::sin(y * 0.5);
                red = 40 + ripple;
                green = 90 + 0.5 * ripple + (y - 70);
                blue = 150 + ripple;
            }
            const double dx = x - 112.0;
            const double dy = y - 40.0;
            // The weight is 1 at column 112, row 40 and falls with distance: 20 pixels away it is
            // exp(-400 / 180), about 0.11. Each colour moves that share of the way to the sun's.
            const double sun = std::exp(-(dx * dx + dy * dy) / 180.0);
            red += (255 - red) * sun;
            green += (230 - green) * sun;
            blue += (120 - blue) * sun;
            // Clamping comes before the cast, since converting a double outside the byte's range
            // is undefined.
            auto byte = [](double v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            };
            image.WritePixel(x, y, vizir::BgraPixel{byte(blue), byte(green), byte(red), 0});
        }
    }
    if (!image.SaveFile(argv[1])) {
        std::fprintf(stderr, "make_sample: %s: %s\n", argv[1],
                     image.Save(argv[1]).Message().c_str());
        return 1;
    }
    return 0;
}
