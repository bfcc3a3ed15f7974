// The image programs the interop tests compare with, Pillow and ImageMagick, run
// as decoders: each turns a BMP file into raw RGB rows. POSIX only.
//
// Peers inform, they do not decide: Debian patches them under us, so a test asserts of a
// peer only what it reliably does (decode well-formed files, read the files this library
// writes) and prints what it makes of anything else, with its version and its reason.
#pragma once

#include <optional>
#include <string>

#include "tests/support/byte_fields.h"

namespace vizir::testing {

struct Peer {
    const char* name;
    const char* probe;    // a command that succeeds when the peer is installed
    const char* version;  // a command that prints the peer's version on one line
    const char* decode;   // printf format: writes raw RGB rows, top row first, to stdout
};

extern const Peer kPillow;
extern const Peer kMagick;

bool Installed(const Peer& peer);

// The peer's name and version, e.g. "Pillow 9.4.0"; asked once per peer and process.
const std::string& NameAndVersion(const Peer& peer);

// The RGB rows `peer` decodes from `path`; nothing when it fails, and then, with `reason`,
// the first line of what it said (or its exit status).
std::optional<Bytes> Decode(const Peer& peer, const std::string& path,
                            std::string* reason = nullptr);

}  // namespace vizir::testing
