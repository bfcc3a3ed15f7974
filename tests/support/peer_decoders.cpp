/*
 * Runs outside decoders through the shell: Installed goes by the exit status of the probe, and
 * Decode puts the path into the peer's command and collects its output from a pipe.
 */
#include "tests/support/peer_decoders.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vizir::testing {

const Peer kPillow = {"Pillow", "/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1",
                      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())"
                      "\" '%s' 2>/dev/null"};
const Peer kMagick = {"ImageMagick", "/usr/bin/convert -version >/dev/null 2>&1",
                      "/usr/bin/convert 'bmp:%s' -depth 8 rgb:- 2>/dev/null"};

bool Installed(const Peer& peer) {
    return std::system(peer.probe) == 0;
}

std::optional<Bytes> Decode(const Peer& peer, const std::string& path, bool lenient) {
    char command[1024];
    std::snprintf(command, sizeof command, peer.decode, path.c_str());
    std::FILE* pipe = popen(command, "r");
    if (!pipe) return std::nullopt;
    Bytes out;
    std::uint8_t chunk[65536];
    std::size_t got;
    // Reading to the end before pclose lets a peer finish when it writes more than the pipe holds.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    if (pclose(pipe) != 0 && !lenient) return std::nullopt;
    return out;
}

}  // namespace vizir::testing
