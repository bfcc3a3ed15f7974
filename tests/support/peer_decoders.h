// The image programs the interop tests compare with, Pillow and ImageMagick, run
// as decoders: each turns a BMP file into raw RGB rows. POSIX only.
#pragma once

#include <optional>
#include <string>

#include "tests/support/byte_fields.h"

namespace vizir::testing {

struct Peer {
    const char* name;
    const char* probe;   // a command that succeeds when the peer is installed
    const char* decode;  // printf format: writes raw RGB rows, top row first, to stdout
};

extern const Peer kPillow;
extern const Peer kMagick;

bool Installed(const Peer& peer);

// The RGB rows `peer` decodes from `path`; nothing when it fails. With
// `lenient`, what the peer wrote is kept also when it ends with an error status
// (ImageMagick does for a run-length stream that ends early, after writing the
// whole image).
std::optional<Bytes> Decode(const Peer& peer, const std::string& path, bool lenient = false);

}  // namespace vizir::testing
