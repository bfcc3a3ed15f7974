/* Calling the module's export from C: highlight_c INPUT.bmp OUTPUT.bmp PERCENT.
 * The paths are converted to UTF-16 here (ASCII only, to keep the example short). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vizir/highlight/vizir_export.h>

static vizir_path_char* Widen(const char* text) {
    size_t n = strlen(text);
    vizir_path_char* wide = malloc((n + 1) * sizeof *wide);
    for (size_t i = 0; i <= n; ++i) wide[i] = (vizir_path_char)(unsigned char)text[i];
    return wide;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: highlight_c INPUT.bmp OUTPUT.bmp PERCENT\n");
        return 2;
    }
    vizir_path_char* input = Widen(argv[1]);
    vizir_path_char* output = Widen(argv[2]);
    /* The whole picture: a span reaching far past the edges is cut at them. */
    int32_t result = VUZIdodArevi(input, output, 0, 0, 1 << 30, 1 << 30, atoi(argv[3]));
    free(input);
    free(output);
    if (result != 999) {
        fprintf(stderr, "%s: could not be read\n", argv[1]);
        return 1;
    }
    return 0;
}
