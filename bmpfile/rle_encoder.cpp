#include "bmpfile/rle_encoder.h"

namespace vizir {

void EncodeRleRow(const std::uint8_t* index, std::int32_t width, bool four,
                  std::vector<std::uint8_t>& out) {
    std::int32_t i = 0;
    while (i < width) {
        std::int32_t run = 1;
        while (i + run < width && run < 255 && index[i + run] == index[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(run));
            out.push_back(four ? static_cast<std::uint8_t>(index[i] * 17) : index[i]);
            i += run;
            continue;
        }
        // A stretch up to where two equal indices start a run.
        std::int32_t end = i + 1;
        while (end < width && end - i < 255 && !(end + 1 < width && index[end] == index[end + 1]))
            ++end;
        // RLE4 absolute runs are kept to an even number of pixels, whole bytes, which is what
        // every reader handles the same way.
        if (four && (end - i) % 2 == 1 && end - i > 1) --end;
        const std::int32_t n = end - i;
        if (n < 3) {
            for (std::int32_t k = i; k < end; ++k) {
                out.push_back(1);
                out.push_back(four ? static_cast<std::uint8_t>(index[k] << 4) : index[k]);
            }
        } else {
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(n));
            std::int32_t stored = 0;
            for (std::int32_t k = i; k < end; k += four ? 2 : 1) {
                if (four) {
                    const std::uint8_t low = k + 1 < end ? index[k + 1] : 0;
                    out.push_back(static_cast<std::uint8_t>(index[k] << 4 | low));
                } else {
                    out.push_back(index[k]);
                }
                ++stored;
            }
            if (stored % 2 == 1) out.push_back(0);
        }
        i = end;
    }
}

}  // namespace vizir
