/* Writes a file's bytes as a C array, under the names MuPDF's font table looks up:
 * _binary_<name> and _binary_<name>_size, where <name> is the file name with '.' and '-' as '_'.
 * Usage: embed_file input output */
#include <stdio.h>
#include <string.h>

int
main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: embed_file input output\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == NULL) {
        fprintf(stderr, "embed_file: cannot open %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "w");
    if (out == NULL) {
        fprintf(stderr, "embed_file: cannot create %s\n", argv[2]);
        fclose(in);
        return 1;
    }
    const char* base = strrchr(argv[1], '/');
    base = base != NULL ? base + 1 : argv[1];
    char name[256];
    size_t length = 0;
    for (; base[length] != '\0' && length + 1 < sizeof name; ++length) {
        char c = base[length];
        name[length] = (c == '.' || c == '-') ? '_' : c;
    }
    name[length] = '\0';

    fprintf(out, "/* Generated from %s at build time. */\n", base);
    fprintf(out, "const unsigned char _binary_%s[] = {\n", name);
    unsigned long size = 0;
    int c;
    while ((c = getc(in)) != EOF) {
        fprintf(out, "%u,%s", (unsigned)c, (size % 24 == 23) ? "\n" : "");
        ++size;
    }
    /* A trailing zero, as MuPDF's own generator leaves one; the size excludes it. */
    fprintf(out, "0};\nconst unsigned int _binary_%s_size = %lu;\n", name, size);
    int failed = ferror(in) || ferror(out);
    fclose(in);
    if (fclose(out) != 0) {
        failed = 1;
    }
    if (failed) {
        fprintf(stderr, "embed_file: cannot copy %s\n", argv[1]);
        return 1;
    }
    return 0;
}
