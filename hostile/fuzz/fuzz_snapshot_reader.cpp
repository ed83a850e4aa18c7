// sarnet's snapshot reader: the first byte picks checkpoint or history, the rest is the file;
// it is proven or refused in one line.
#include "hostile/fuzz/fuzz_support.h"
#include "snapshot/snapshot_receipt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const SnapshotKind kind = (data[0] & 1) != 0 ? SnapshotKind::history : SnapshotKind::checkpoint;
    const std::string path = fuzz_scratch_file("state.snapshot", fuzz_text(data + 1, size - 1));
    require_one_line_refusal(read_snapshot(kind, path));
    return 0;
}
