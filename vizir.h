// Everything an application needs from the C++ library, in one include:
// <vizir/vizir.h> once installed. The image and its outcomes, loading and
// saving from files and memory, the highlight, the conversion and the
// rescale as whole jobs, and the utilities.
#pragma once

#include "bmpfile/bmp_headers.h"
#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "highlight/highlight.h"
#include "image/bgra_pixel.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "image/compression.h"
#include "image/pixel_region.h"
#include "image/standard_palette.h"
#include "utilities/convert_operation.h"
#include "utilities/gray_palette.h"
#include "utilities/header_inspection.h"
#include "utilities/operation_result.h"
#include "utilities/pixel_copy.h"
#include "utilities/rescale.h"
#include "utilities/rescale_operation.h"
