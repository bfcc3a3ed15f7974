// One highlight at each depth through the built module, for valgrind:
//   vizir_valgrind_highlight MODULE FOLDER
// writes a small image per depth into FOLDER with the library, then loads the
// module with dlopen and highlights each file in place. Exit 0 when every call
// returned 999; valgrind's --error-exitcode turns any leak or bad access into a
// failure.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/reliability_support.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vizir_valgrind_highlight MODULE FOLDER\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Export = std::int32_t (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t,
                                    std::int32_t, std::int32_t, std::int32_t);
    auto highlight = reinterpret_cast<Export>(dlsym(module, "VUZIdodArevi"));
    int failures = highlight ? 0 : 1;
    for (std::int32_t depth : {1, 4, 8, 16, 24, 32}) {
        const std::string path = std::string(argv[2]) + "/depth" + std::to_string(depth) + ".bmp";
        if (!vizir::testing::PatternImage(19, 7, depth).SaveFile(path.c_str())) ++failures;
        const std::u16string wide(path.begin(), path.end());
        const std::u16string out = wide + u".out.bmp";
        if (highlight && highlight(wide.c_str(), out.c_str(), 2, 1, 9, 3, 150) != 999) {
            std::fprintf(stderr, "highlight of %s did not return 999\n", path.c_str());
            ++failures;
        }
    }
    dlclose(module);
    return failures == 0 ? 0 : 1;
}
