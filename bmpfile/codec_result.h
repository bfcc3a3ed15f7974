// The outcomes of a load and a save live in image/codec_result.h; this name
// stays for code that includes them from here.
#pragma once

#include "image/codec_result.h"
