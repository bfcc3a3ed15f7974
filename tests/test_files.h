// What most tests take from the test support library (tests/support/): byte
// fields, scratch files, BMP fixtures and the program runner.
#pragma once

#include "tests/support/bmp_fixture.h"
#include "tests/support/byte_fields.h"
#include "tests/support/scratch_files.h"
#if !defined(_WIN32)
#include "tests/support/program_run.h"  // POSIX only
#endif
