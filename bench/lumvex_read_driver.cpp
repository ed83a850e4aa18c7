// Reads one record of a field from a GrADS history as lumvex reads it for a product that
// reduces over the column: the field's whole block in that record, widened to binary64.
// Usage: lumvex_read_driver CONTROL.ctl FIELD NX NY NZ RECORD
// Prints the seconds of the read, the control file's parse and the data file's opening
// included, then the number of values read.
#include <chrono>
#include <cstdio>
#include <string>

#include "history_input/grads_field.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: lumvex_read_driver CONTROL.ctl FIELD NX NY NZ RECORD\n");
        return 2;
    }
    LumvexOptions options;
    options.input = argv[1];
    options.format = "grads";
    options.fields = {argv[2]};
    options.nx = std::stoull(argv[3]);
    options.ny = std::stoull(argv[4]);
    options.nz = std::stoull(argv[5]);
    const std::uint64_t record = std::stoull(argv[6]);

    const auto start = std::chrono::steady_clock::now();
    const Result<GradsFieldSource> source = open_grads_field(options, argv[2]);
    if (!source) return std::fprintf(stderr, "%s\n", source.error().c_str()), 2;
    const Result<FieldVolume> values = read_grads_record(*source, record);
    if (!values) return std::fprintf(stderr, "%s\n", values.error().c_str()), 2;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %zu\n", seconds, values->size());
    return 0;
}
