/*
 * Checks a forecast frame's carriers against a ForecastContract and pairs each contract spec with
 * its carrier. Checking runs in two stages: first each category's names must be valid, unique and
 * exactly the contract's; only then are scalar types, blob schemas and sizes, and array word
 * counts against shape products checked. Because the first stage has matched the names, lookups in
 * the second stage cannot miss, and a miss is treated as a fatal invariant. The checked frame
 * holds pointers to contract specs and to the given carriers, so both must outlive it. Helpers
 * build frames from owning value structs.
 */
#include "forecast/forecast_frame.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/fatal.h"
#include "base/messages.h"

namespace {

// Renders a name list for error messages.
std::string name_list_display(const std::vector<std::string_view>& names) {
    return debug_fmt_str_list(std::span<const std::string_view>(names));
}

// The frame's names in one category must be valid, unique and exactly the contract's.
template <class Spec, class Entry>
Result<void> check_category_names(std::string_view label, std::span<const Spec> specs, std::span<const Entry> entries) {
    // std::set keeps names sorted, as set_difference below requires; the sets hold views of names
    // in specs and entries, valid only during the call.
    std::set<std::string_view> contract_names;
    for (const Spec& spec : specs)
        contract_names.insert(spec.name);
    std::set<std::string_view> frame_names;
    for (const Entry& entry : entries) {
        // Each entry's name is checked before its uniqueness, so an invalid name is reported even
        // when it is also duplicated.
        if (Result<void> r = check_carrier_name(label, entry.name); !r) return r;
        if (!frame_names.insert(entry.name).second) {
            return fail("duplicate " + std::string(label) + " entry " + quoted(entry.name) + " is refused");
        }
    }
    std::vector<std::string_view> missing;
    std::vector<std::string_view> extra;
    // Missing and extra names come out in sorted order; e.g. contract {a,b} against frame {b,c}
    // gives missing=[a], extra=[c].
    std::ranges::set_difference(contract_names, frame_names, std::back_inserter(missing));
    std::ranges::set_difference(frame_names, contract_names, std::back_inserter(extra));
    if (missing.empty() && extra.empty()) return {};
    return fail(std::string(label) + " do not match the contract; missing=" + name_list_display(missing) +
                ", extra=" + name_list_display(extra));
}

template <class Entry>
const Entry& find_named(std::span<const Entry> entries, std::string_view name, std::string_view invariant) {
    // Linear search for the first entry with the name; names are unique by the time callers reach
    // here.
    const auto it = std::ranges::find_if(entries, [&](const Entry& e) { return e.name == name; });
    if (it == entries.end()) fatal_invariant(invariant);
    return *it;
}

Result<void> pair_arrays(const ForecastContract& contract, std::span<const ArrayCarrier> arrays,
                         std::vector<CheckedArray>& out) {
    // Walks contract specs in their stored order and stops at the first mismatch; pairs pushed
    // before a failure are dropped by the caller, which discards the whole result.
    for (const ArraySpec& spec : contract.array_specs) {
        const ArrayCarrier& carrier = find_named(arrays, spec.name, "inventory validation found the required array");
        std::uint64_t product = 1;
        for (const std::uint64_t extent : spec.shape) {
            // The product is recomputed with overflow detection rather than trusting the spec,
            // e.g. shape {2,3} requires exactly 6 words.
            if (__builtin_mul_overflow(product, extent, &product)) {
                return fail("array " + spec.name + " shape product overflows");
            }
        }
        if (carrier.words.size() != product) {
            return fail("array carrier " + spec.name + " has " + std::to_string(carrier.words.size()) +
                        " words; contract shape " + shape_display(spec.shape) + " requires " + std::to_string(product));
        }
        out.push_back(CheckedArray{&spec, &carrier});
    }
    return {};
}

Result<void> pair_blobs(const ForecastContract& contract, std::span<const ComponentBlob> blobs,
                        std::vector<CheckedBlob>& out) {
    for (const ComponentBlobSpec& spec : contract.component_blob_specs) {
        const ComponentBlob& blob =
            find_named(blobs, spec.name, "inventory validation found the required component blob");
        // Schema must match exactly; a blob of exactly max_nbytes is accepted, including an empty
        // blob when the maximum is 0.
        if (blob.schema != spec.schema) {
            return fail("component blob " + spec.name + " schema is " + quoted(blob.schema) + "; contract requires " +
                        quoted(spec.schema));
        }
        if (blob.bytes.size() > spec.max_nbytes) {
            return fail("component blob " + spec.name + " has " + std::to_string(blob.bytes.size()) +
                        " bytes; contract maximum is " + std::to_string(spec.max_nbytes));
        }
        out.push_back(CheckedBlob{&spec, &blob});
    }
    return {};
}

}  // namespace

std::vector<ArrayCarrier> array_views(std::span<const ArrayValues> arrays) {
    std::vector<ArrayCarrier> views;
    // Reserves once so pushes in the loop do not reallocate.
    views.reserve(arrays.size());
    for (const ArrayValues& array : arrays)
        views.push_back(ArrayCarrier{array.name, array.words});
    return views;
}

ForecastFrame frame_view(const ForecastFrameValues& values) {
    // Scalars and clock come straight from the values; component blobs are filled in next from
    // each BlobValues' name, schema and bytes.
    ForecastFrame frame{array_views(values.arrays), values.scheduler_scalars, {}, values.clock};
    frame.component_blobs.reserve(values.component_blobs.size());
    for (const BlobValues& blob : values.component_blobs)
        frame.component_blobs.push_back(ComponentBlob{blob.name, blob.schema, blob.bytes});
    return frame;
}

Result<CheckedForecastFrame> check_carriers_against_contract(const ForecastContract& contract,
                                                             std::span<const ArrayCarrier> arrays,
                                                             std::span<const SchedulerScalarValue> scheduler_scalars,
                                                             std::span<const ComponentBlob> component_blobs,
                                                             const ForecastClock& clock) {
    // Names are checked for arrays, then scalars, then blobs, and the first failure is returned;
    // fail(r.error()) rewraps it as the frame result type.
    if (auto r = check_category_names<ArraySpec, ArrayCarrier>("float32 array carriers", contract.array_specs, arrays);
        !r) {
        return fail(r.error());
    }
    if (auto r = check_category_names<SchedulerScalarSpec, SchedulerScalarValue>(
            "scheduler scalars", contract.scheduler_scalar_specs, scheduler_scalars);
        !r) {
        return fail(r.error());
    }
    if (auto r = check_category_names<ComponentBlobSpec, ComponentBlob>("component blobs",
                                                                        contract.component_blob_specs, component_blobs);
        !r) {
        return fail(r.error());
    }
    CheckedForecastFrame checked;
    // Scalars are paired first, then blobs, then arrays, so a scalar type mismatch is reported
    // ahead of blob or array faults.
    for (const SchedulerScalarSpec& spec : contract.scheduler_scalar_specs) {
        const SchedulerScalarValue& value =
            find_named(scheduler_scalars, spec.name, "inventory validation found the required scalar");
        if (value.value.type != spec.type) {
            return fail("scheduler scalar " + spec.name + " has type " +
                        std::string(scheduler_scalar_type_text(value.value.type)) + "; contract requires " +
                        std::string(scheduler_scalar_type_text(spec.type)));
        }
        checked.scheduler_scalars.push_back(CheckedScalar{&spec, &value});
    }
    if (Result<void> r = pair_blobs(contract, component_blobs, checked.component_blobs); !r) return fail(r.error());
    if (Result<void> r = pair_arrays(contract, arrays, checked.arrays); !r) return fail(r.error());
    // The clock is copied only after every carrier has passed.
    checked.clock = clock;
    return checked;
}

Result<CheckedForecastFrame> check_carriers_against_contract(const ForecastContract& contract,
                                                             const ForecastFrame& frame) {
    // Forwards the frame's three carrier lists and clock, so pointers in the result refer into the
    // frame's own vectors.
    return check_carriers_against_contract(contract, frame.arrays, frame.scheduler_scalars, frame.component_blobs,
                                           frame.clock);
}
