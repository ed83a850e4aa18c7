// The reader's checks that need only the header: they run as soon as the header has
// landed, so the workers know every range to hash while the payload is still arriving.
// Their verdict is reported only after the read itself has been judged.
#include <array>
#include <string>
#include <utility>

#include "base/little_endian.h"
#include "base/messages.h"
#include "forecast/artifact_reader_internal.h"
#include "forecast/forecast_json_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// The exact key set an array entry must have; a component blob entry also carries its schema.
constexpr std::array<std::string_view, 4> array_entry_keys = {"name", "nbytes", "offset", "sha256"};
constexpr std::array<std::string_view, 5> blob_entry_keys = {"name", "nbytes", "offset", "schema", "sha256"};

// The entry list of one category, with as many entries as the contract has specs.
Result<std::span<const JsonValue>> entry_list(const JsonValue& header, std::string_view key, std::string_view context,
                                              std::size_t spec_count, std::string_view what) {
    // A missing or non-array member is refused with the category's context in front of the
    // reader's message.
    const Result<std::span<const JsonValue>> entries = json_as_array(checked_member(header, key));
    if (!entries) return with_context(context, entries.error());
    // Callers index the contract's specs by entry position, so the count must match exactly before
    // any entry is looked at.
    if (entries->size() != spec_count) {
        return fail("forecast artifact has " + std::to_string(entries->size()) + " " + std::string(what) +
                    "; contract requires " + std::to_string(spec_count));
    }
    return entries;
}

// Entries follow each other without gaps, from payload offset 0.
Result<void> check_contiguous_offset(const JsonValue& entry, std::string_view label, std::string_view category,
                                     const std::string& name, std::uint64_t at) {
    // The running position `at` starts at 0 and grows by each entry's size, so each offset must be
    // exactly where the previous entry ended.
    const Result<std::uint64_t> offset = require_u64_field(entry, "offset", label);
    if (!offset) return fail(offset.error());
    if (*offset == at) return {};
    return fail("forecast " + std::string(category) + " " + name + " offset is " + std::to_string(*offset) +
                "; expected contiguous " + std::to_string(at));
}

// The layout of the array entries; the planned ones are those whose layout passed.
Result<void> plan_arrays(const JsonValue& header, const ForecastContract& contract, std::uint64_t& at,
                         std::vector<PlannedEntry>& planned, std::vector<std::string>& order) {
    constexpr std::string_view label = "forecast array header";
    const Result<std::span<const JsonValue>> entries =
        entry_list(header, "arrays", "forecast arrays", contract.array_specs.size(), "array headers");
    if (!entries) return fail(entries.error());
    // Entries pair with specs by index, and checks run in order: keys, name, offset, size. The
    // first failure returns, but entries already pushed into `planned` stay there.
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const JsonValue& entry = (*entries)[i];
        const ArraySpec& spec = contract.array_specs[i];
        if (Result<void> r = json_object_with_keys(entry, array_entry_keys, label); !r) return r;
        if (Result<void> r = require_string_field_equals(entry, "name", spec.name, label); !r) return r;
        if (Result<void> r = check_contiguous_offset(entry, label, "array", spec.name, at); !r) return r;
        // The spec's own size may itself be refused, and that error passes through unchanged.
        const Result<std::uint64_t> spec_nbytes = array_spec_nbytes(spec);
        if (!spec_nbytes) return fail(spec_nbytes.error());
        const Result<std::uint64_t> nbytes = require_u64_field(entry, "nbytes", label);
        if (!nbytes) return fail(nbytes.error());
        // Array sizes must match the spec exactly, unlike component blobs, which only have a
        // maximum.
        if (*nbytes != *spec_nbytes) {
            return fail(std::string(label) + ".nbytes is " + std::to_string(*nbytes) + "; expected " +
                        std::to_string(*spec_nbytes));
        }
        // This cannot overflow: each size equals its spec's size, and the caller has already
        // checked that the specs' total fits in the payload. For example, specs of 8 and 16 bytes
        // give ranges [0, 8) and [8, 24), leaving `at` at 24.
        planned.push_back(PlannedEntry{&entry, PayloadRange{at, at + *nbytes}});
        // Names are prefixed by category so they can be compared directly with the header's
        // payload_order list.
        order.push_back("array:" + spec.name);
        at += *nbytes;
    }
    return {};
}

Result<void> plan_blobs(const JsonValue& header, const ForecastContract& contract, std::uint64_t payload_nbytes,
                        std::uint64_t& at, std::vector<PlannedEntry>& planned, std::vector<std::string>& order) {
    constexpr std::string_view label = "forecast component header";
    const Result<std::span<const JsonValue>> entries =
        entry_list(header, "component_blobs", "forecast component blobs", contract.component_blob_specs.size(),
                   "component blob headers");
    if (!entries) return fail(entries.error());
    for (std::size_t j = 0; j < entries->size(); ++j) {
        const JsonValue& entry = (*entries)[j];
        const ComponentBlobSpec& spec = contract.component_blob_specs[j];
        if (Result<void> r = json_object_with_keys(entry, blob_entry_keys, label); !r) return r;
        if (Result<void> r = require_string_field_equals(entry, "name", spec.name, label); !r) return r;
        if (Result<void> r = require_string_field_equals(entry, "schema", spec.schema, label); !r) return r;
        if (Result<void> r = check_contiguous_offset(entry, label, "component", spec.name, at); !r) return r;
        const Result<std::uint64_t> nbytes = require_u64_field(entry, "nbytes", label);
        if (!nbytes) return fail(nbytes.error());
        // The contract caps each blob's size; the bound is checked before the size is used to
        // extend a range.
        if (*nbytes > spec.max_nbytes) {
            return fail("forecast component " + spec.name + " has " + std::to_string(*nbytes) +
                        " bytes; contract maximum is " + std::to_string(spec.max_nbytes));
        }
        // Subtracting here cannot underflow, because `at` never exceeds payload_nbytes. Arrays
        // were bounded by the caller, and this check keeps each blob inside the payload, so `at +
        // nbytes` cannot wrap either. Example: payload 100, at 90, nbytes 11 is refused because 11
        // > 10.
        if (*nbytes > payload_nbytes - at) return fail("forecast component " + spec.name + " extends past the payload");
        planned.push_back(PlannedEntry{&entry, PayloadRange{at, at + *nbytes}});
        order.push_back("component:" + spec.name);
        at += *nbytes;
    }
    return {};
}

Result<void> check_payload_order(const JsonValue& header, const std::vector<std::string>& expected) {
    // Both a missing payload_order and any non-string item are refused through the same context
    // wrapper.
    const Result<std::span<const JsonValue>> items = json_as_array(checked_member(header, "payload_order"));
    if (!items) return fail(payload_order_error_context(items.error()));
    std::vector<std::string> found;
    for (const JsonValue& item : *items) {
        const Result<std::string_view> text = json_as_str(item);
        if (!text) return fail(payload_order_error_context(text.error()));
        found.emplace_back(*text);
    }
    // Whole-vector equality, so a missing, extra, duplicated or reordered name all count as a
    // mismatch.
    if (found == expected) return {};
    return fail("forecast payload order is " + debug_fmt_str_list(std::span<const std::string>(found)) + "; expected " +
                debug_fmt_str_list(std::span<const std::string>(expected)));
}

// Arrays, blobs, trailing bytes and payload order, in that order; what passed is kept,
// the first rule broken after it is the plan's layout failure.
void plan_layout(PayloadPlan& plan) {
    // Arrays and blobs share one running position and one order list, so blobs are laid out after
    // the last array.
    const JsonValue& header = plan.header.header;
    std::vector<std::string> order;
    std::uint64_t at = 0;
    // The lambda lets the first broken rule short-circuit the remaining ones, yet end up stored in
    // the plan rather than returned. Blob, trailing-byte and order checks are not reached after an
    // earlier failure.
    const auto layout = [&]() -> Result<void> {
        if (Result<void> r = plan_arrays(header, plan.contract, at, plan.arrays, order); !r) return r;
        if (Result<void> r = plan_blobs(header, plan.contract, plan.payload_nbytes, at, plan.blobs, order); !r) {
            return r;
        }
        // Because `at` stays within the payload, this difference counts the bytes left unclaimed.
        // For example, a 120-byte payload with 100 claimed bytes reports 20 trailing bytes.
        if (at != plan.payload_nbytes) {
            return fail("forecast payload has " + std::to_string(plan.payload_nbytes - at) +
                        " trailing bytes after the contracted arrays and component blobs");
        }
        return check_payload_order(header, order);
    };
    // Only a layout failure is recorded this way; the plan is still returned with the entries that
    // passed.
    if (Result<void> r = layout(); !r) plan.layout_failure = r.error();
}

// Clock and scalars: bare messages for the checkpoint profile, behind the member's
// header path for the kind-generic one.
Result<ForecastClock> read_clock_for(ReaderProfile profile, const JsonValue& header) {
    Result<ForecastClock> clock = read_header_clock(checked_member(header, "clock"));
    // A checkpoint-profile failure returns the reader's message bare.
    if (!clock && profile == ReaderProfile::kind_generic) return with_context("forecast header.clock", clock.error());
    return clock;
}

Result<std::vector<SchedulerScalarValue>> read_scalars_for(ReaderProfile profile, const JsonValue& header,
                                                           const ForecastContract& contract) {
    Result<std::vector<SchedulerScalarValue>> scalars =
        read_header_scheduler_scalars(checked_member(header, "scheduler_scalars"), contract.scheduler_scalar_specs);
    if (!scalars && profile == ReaderProfile::kind_generic) {
        return with_context("forecast header.scheduler_scalars", scalars.error());
    }
    return scalars;
}

// The kind-generic decoder's own pin: the embedded contract must be the required one,
// byte for byte. Returns the required contract's digest.
Result<std::string> require_contract(const JsonValue& header, const ForecastContract& required) {
    const Result<const JsonValue*> contract_json = json_require_key(header, "contract");
    if (!contract_json) return with_context("forecast header.contract", contract_json.error());
    // The embedded contract's key sets are checked before any text comparison, and that error is
    // returned as is.
    if (Result<void> r = check_contract_key_sets(**contract_json); !r) return fail(r.error());
    // The required contract is serialized to canonical text and hashed. Comparing canonical text
    // means any differing key, value or ordering is refused.
    const std::string required_text = json_to_canonical_string(forecast_contract_to_json(required));
    std::string required_sha256 = sha256_hex(required_text);
    if (json_to_canonical_string(**contract_json) != required_text) {
        return fail("forecast artifact contract does not match required contract " + required_sha256);
    }
    // The header's own digest field must also name the required contract. A matching contract
    // paired with a different digest string is still refused.
    if (Result<void> r = require_string_field_equals(header, "contract_sha256", required_sha256, "forecast header");
        !r) {
        return fail(r.error());
    }
    return required_sha256;
}

// The contract the payload is read against, pinned as the caller asked.
Result<void> pin_contract(PayloadPlan& plan, ReaderProfile profile, const ContractPin& pin) {
    const JsonValue& header = plan.header.header;
    // When an expected digest is given, the contract and its digest are taken from the header by
    // pin_embedded_contract.
    if (pin.expected_sha256) {
        Result<PeekedForecastContract> pinned = pin_embedded_contract(header, pin.expected_sha256);
        if (!pinned) return fail(pinned.error());
        plan.contract = std::move(pinned->contract);
        plan.contract_sha256 = std::move(pinned->contract_sha256);
    }
    // The checkpoint profile stops after that digest pin.
    if (profile != ReaderProfile::kind_generic) return {};
    // A required contract replaces the one pinned above. Without one, the pinned contract is what
    // the embedded contract must match.
    if (pin.required != nullptr) plan.contract = *pin.required;
    // The digest set here overwrites any digest from the expected-digest pin.
    Result<std::string> required_sha256 = require_contract(header, plan.contract);
    if (!required_sha256) return fail(required_sha256.error());
    plan.contract_sha256 = std::move(*required_sha256);
    return {};
}

}  // namespace

Result<PayloadPlan> plan_artifact_payload(std::span<const std::uint8_t> bytes, ArtifactKind kind, std::string_view path,
                                          ReaderProfile profile, const ContractPin& pin) {
    // Header failures are returned as errors, unlike layout failures, which are only recorded.
    Result<CheckedHeader> checked = check_artifact_header(bytes, kind, path);
    if (!checked) return fail(checked.error());
    PayloadPlan plan;
    plan.header = std::move(*checked);
    // The contract is pinned before clock and scalars, because scalars are read against the
    // contract's scalar specs.
    if (Result<void> r = pin_contract(plan, profile, pin); !r) return fail(r.error());
    const JsonValue& header = plan.header.header;
    Result<ForecastClock> clock = read_clock_for(profile, header);
    if (!clock) return fail(clock.error());
    plan.clock = *clock;
    Result<std::vector<SchedulerScalarValue>> scalars = read_scalars_for(profile, header, plan.contract);
    if (!scalars) return fail(scalars.error());
    plan.scheduler_scalars = std::move(*scalars);
    plan.payload_offset = forecast_prefix_nbytes + plan.header.header_nbytes;
    // The payload is everything after the prefix and header, so the declared size must cover the
    // file to its end.
    plan.payload_nbytes = bytes.size() - plan.payload_offset;
    const Result<std::uint64_t> declared = require_u64_field(header, "payload_nbytes", "forecast header");
    if (!declared) return fail(declared.error());
    // For example, 200 payload bytes in the file against a declared 180 is refused here, before
    // any entry is planned.
    if (*declared != plan.payload_nbytes) {
        return fail("forecast payload has " + std::to_string(plan.payload_nbytes) + " bytes; header declares " +
                    std::to_string(*declared));
    }
    const Result<std::uint64_t> array_nbytes = total_array_nbytes(plan.contract.array_specs);
    if (!array_nbytes) return fail(array_nbytes.error());
    // This bound on the array total is what lets plan_arrays add sizes without overflow checks.
    if (*array_nbytes > plan.payload_nbytes) return fail(array_payload_past_end_error());
    plan.array_nbytes = *array_nbytes;
    plan_layout(plan);
    return plan;
}

bool is_header_landed(std::span<const std::uint8_t> bytes, std::uint64_t landed) {
    // Once every byte of the file has landed, the header has too, whatever the length word says.
    if (landed >= bytes.size()) return true;
    // Before the prefix has landed, the length word at bytes 8 to 15 cannot be read.
    if (landed < forecast_prefix_nbytes) return false;
    // Clamping to the header maximum stops a damaged length word from making the reader wait past
    // that maximum; the header check then refuses it. It also keeps the sum from wrapping: a word
    // of ~0 plus 16 would otherwise wrap to 15.
    const std::uint64_t header_nbytes = std::min(load_u64_le(bytes.data() + 8), forecast_header_max_nbytes);
    return landed >= forecast_prefix_nbytes + header_nbytes;
}

std::uint64_t declared_payload_offset(std::span<const std::uint8_t> bytes) {
    // The result 0 means no usable offset, since any real offset is at least the prefix size.
    if (bytes.size() < forecast_prefix_nbytes) return 0;
    const std::uint64_t header_nbytes = load_u64_le(bytes.data() + 8);
    // Comparing against the remaining bytes, rather than adding to the prefix, avoids overflow on
    // a huge length word.
    if (header_nbytes > bytes.size() - forecast_prefix_nbytes) return 0;
    return forecast_prefix_nbytes + header_nbytes;
}
