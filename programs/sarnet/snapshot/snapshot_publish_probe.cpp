// Test helper: writes the history snapshot to the path given, then prints its byte count and
// the publication timings this process recorded, one "phase bytes" line each. The timing
// switch is decided once per process, so each environment a test wants gets a run of its own.
#include <cstdio>
#include <string>

#include "base/program_output.h"
#include "base/publish_timing_internal.h"
#include "scientific/scientific_state.h"
#include "snapshot/snapshot_receipt.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    if (argc != 2) return 2;
    const Result<SnapshotReceipt> receipt =
        write_snapshot(SnapshotKind::history, initialize_scientific_state(), argv[1]);
    if (!receipt) {
        std::fprintf(stderr, "%s\n", receipt.error().c_str());
        return 2;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(receipt->artifact_nbytes));
    for (const PublishTimingRecord& record : publish_timing_snapshot()) {
        std::printf("%.*s %llu\n", static_cast<int>(record.phase.size()), record.phase.data(),
                    static_cast<unsigned long long>(record.bytes));
    }
    return 0;
}
