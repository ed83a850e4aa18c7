// lumvex's NetCDF road past the outside decoder: a stand-in decoder leaves the fuzzer's bytes
// as the field's one slab, which is read whole or refused in one line.
#include <sys/stat.h>

#include "history_input/netcdf_decoder.h"
#include "hostile/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string decoder = [] {
        const std::string path = fuzz_scratch_file(
            "decoder", "#!/bin/sh\ncp '" + fuzz_scratch_directory() + "/slab' \"$3/field.f64le\"\n");
        ::chmod(path.c_str(), 0700);
        return path;
    }();
    LumvexOptions options;
    options.input = fuzz_scratch_file("slab", fuzz_text(data, size));
    options.decoder = decoder;
    const Result<FieldVolume> volume = load_netcdf_field(options, "dbz");
    require_one_line_refusal(volume);
    if (volume && volume->size() * 8 != size) fuzz_promise_broken("the slab was not read whole");
    return 0;
}
