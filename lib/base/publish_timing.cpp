/*
 * Keeps a process-wide list of phase timings behind a switch that is read once from the
 * environment. record_publish_timing first settles the switch through call_once, then appends
 * under a mutex only when the switch is on. publish_timing_snapshot copies the list under the same
 * mutex.
 */
#include "base/publish_timing.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/publish_timing_internal.h"
#include "base/utf8.h"

namespace {

std::once_flag switch_once;
bool timing_on = false;
std::mutex records_mutex;
std::vector<PublishTimingRecord>& records() {
    static std::vector<PublishTimingRecord> list;
    return list;
}

}  // namespace

bool read_publish_timing_switch() {
    const char* value = std::getenv("NIMBREL_CM1_PUBLISH_TIMING");
    if (value == nullptr) return false;
    const std::string_view text(value);
    // The switch is on only when validate_utf8 returns false and the text is exactly "1"; " 1" and
    // "11" stay off.
    return !validate_utf8(text) && text == "1";
}

void init_publish_timing_switch() {
    std::call_once(switch_once, [] { timing_on = read_publish_timing_switch(); });
}

void record_publish_timing(std::string_view phase, std::uint64_t bytes, double seconds) {
    init_publish_timing_switch();
    if (!timing_on) return;
    const std::lock_guard<std::mutex> lock(records_mutex);
    records().push_back(PublishTimingRecord{phase, seconds, bytes});
}

double seconds_since(PhaseStart start) {
    const auto now = std::chrono::steady_clock::now();
    if (now < start) return 0.0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    // Whole seconds and the nanosecond remainder are converted separately, so 2500000000 ns gives
    // 2.0 + 0.5 = 2.5.
    return static_cast<double>(elapsed / 1000000000) + static_cast<double>(elapsed % 1000000000) / 1e9;
}

std::vector<PublishTimingRecord> publish_timing_snapshot() {
    const std::lock_guard<std::mutex> lock(records_mutex);
    return records();
}
