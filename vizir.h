// Everything the C++ library offers, in one include: <vizir/vizir.h> once
// installed.
#pragma once

#include "bmpfile/bmp_headers.h"
#include "bmpfile/row_buffer_size.h"
#include "highlight/highlight.h"
#include "image/bgra_pixel.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "image/integer_power.h"
#include "image/standard_palette.h"
#include "utilities/gray_palette.h"
#include "utilities/header_inspection.h"
#include "utilities/pixel_copy.h"
#include "utilities/rescale.h"
