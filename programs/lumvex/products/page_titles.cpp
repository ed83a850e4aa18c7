/*
 * Builds the time line and the subtitle of the product pages from the optional valid time, the
 * record number and the label.
 */
#include "products/page_titles.h"

#include "float_text/float_text.h"

std::string page_time_text(const LumvexOptions& options, std::uint64_t selected_record) {
    if (!options.valid_seconds) return "RECORD " + std::to_string(selected_record);
    // -0 is accepted on the command line and means the same instant as 0.
    if (*options.valid_seconds == 0) return "T+0 S";
    return "T+" + format_f64_positional(*options.valid_seconds) + " S";
}

std::string page_subtitle(const LumvexOptions& options, std::uint64_t selected_record) {
    // Because -0.0 == 0 is true, either zero takes this branch, and the label is then left out of
    // the subtitle.
    if (options.valid_seconds && *options.valid_seconds == 0) {
        return "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST";
    }
    const std::string time = page_time_text(options, selected_record);
    if (options.label.empty()) return time;
    return options.label + " | " + time;
}
