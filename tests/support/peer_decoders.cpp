/*
 * Asks outside image programs to decode a BMP file by running them through the shell. A Peer
 * supplies the commands: Installed looks only at an exit status, NameAndVersion keeps the printed
 * text for the life of the process, and Decode fills the path into a format and reads raw RGB from
 * the pipe. Error text takes a separate route through a temporary file.
 */
#include "tests/support/peer_decoders.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace vizir::testing {

const Peer kPillow = {
    "Pillow", "/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1",
    "/usr/bin/python3 -c 'import PIL; print(\"Pillow\", PIL.__version__)' 2>/dev/null",
    "/usr/bin/python3 -c \"import sys; from PIL import Image; "
    "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())"
    "\" '%s'"};
// The bmp: prefix makes the program read the file as BMP whatever its name says. tr drops the
// newline after the version so that the package version lands on the same line.
const Peer kMagick = {"ImageMagick", "/usr/bin/convert -version >/dev/null 2>&1",
                      "{ /usr/bin/convert -version | sed -n '1s/^Version: \\(ImageMagick [^ "
                      "]*\\).*/\\1/p' | tr -d '\\n'; "
                      "dpkg-query -W -f=' (Debian ${Version})' imagemagick 2>/dev/null; }",
                      "/usr/bin/convert 'bmp:%s' -depth 8 rgb:-"};

bool Installed(const Peer& peer) {
    return std::system(peer.probe) == 0;
}

const std::string& NameAndVersion(const Peer& peer) {
    static std::mutex mutex;
    static std::map<const Peer*, std::string> known;
    // Held while the command runs, so a second thread waits for the answer instead of asking
    // again. The returned reference stays valid because map entries don't move and none is erased.
    const std::lock_guard lock(mutex);
    const auto found = known.find(&peer);
    if (found != known.end()) return found->second;
    std::string text;
    if (std::FILE* pipe = popen(peer.version, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) text += line;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = std::string(peer.name) + " (version unknown)";
    return known.emplace(&peer, text).first->second;
}

std::optional<Bytes> Decode(const Peer& peer, const std::string& path, std::string* reason) {
    char said[] = "/tmp/vizir-peer-XXXXXX";
    const int saidFile = mkstemp(said);
    if (saidFile < 0) return std::nullopt;
    close(saidFile);
    char command[2048];
    const int length = std::snprintf(command, sizeof command, peer.decode, path.c_str());
    // Keeps messages out of the pixel bytes, which come through standard output.
    std::snprintf(command + length, sizeof command - static_cast<std::size_t>(length), " 2>'%s'",
                  said);
    Bytes out;
    int status = -1;
    if (std::FILE* pipe = popen(command, "r")) {
        std::uint8_t chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.insert(out.end(), chunk, chunk + got);
        status = pclose(pipe);
    }
    std::string first;
    {
        std::ifstream in(said);
        std::string line;
        // Python's traceback ends with the exception; ImageMagick says it in its first line.
        while (std::getline(in, line)) {
            if (!line.empty()) first = line;
            if (&peer == &kMagick) break;
        }
    }
    std::remove(said);
    // Only the exit status decides: rows from a failed run are dropped, and a successful run
    // without output gives an empty vector.
    if (status == 0) return out;
    if (reason) {
        *reason = !first.empty() ? first
                  : status == -1 ? "could not be started"
                                 : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return std::nullopt;
}

}  // namespace vizir::testing
