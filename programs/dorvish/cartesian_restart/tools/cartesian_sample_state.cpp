// cartesian_sample_state OUTPUT_DIR NZ NY NX: writes a deterministic CM1-like Cartesian
// registry over an NZ x NY x NX grid (INVENTORY.json, SCHEDULER.json and the raw arena
// cartesian-sample.f32le), so the dorvish road can be run without the model.

#include <array>
#include <string>
#include <string_view>

#include "base/args.h"
#include "base/program_output.h"
#include "cartesian_restart/cartesian_sample.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    constexpr std::string_view prefix = "cartesian_sample_state: ";
    if (argc != 5) return print_refusal(prefix, "usage: cartesian_sample_state OUTPUT_DIR NZ NY NX");
    std::array<std::uint64_t, 3> extents{};
    constexpr std::string_view labels[] = {"NZ", "NY", "NX"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Result<std::uint64_t> extent = parse_u64_arg(labels[i], argv[2 + i]);
        if (!extent) return print_refusal(prefix, extent.error());
        extents[i] = *extent;
    }
    const Result<void> written = write_cartesian_sample_state(argv[1], {extents[0], extents[1], extents[2]});
    if (!written) return print_refusal(prefix, written.error());
    print_result_text(std::string(argv[1]) + "/" + std::string(cartesian_sample_arena_name) + "\n");
    return 0;
}
