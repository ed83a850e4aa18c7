/*
 * Makes and validates the declaration of what a forecast artifact carries. Each spec constructor
 * checks only that spec's own rules: name, text fields, rank, bounds and size.
 * new_forecast_contract then checks the identity texts and list lengths, sorts each list by name,
 * and hands the sorted lists to check_contract_lists. That function refuses duplicate names within
 * a list, then names reused across the three categories, then a combined array-plus-blob byte
 * total above forecast_payload_max_nbytes. Byte counting is shared through ArrayByteRule, and
 * every product and sum is checked for 64-bit overflow. forecast_contract_eq compares two
 * contracts field by field and position by position.
 */
#include "forecast/forecast_contract.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "base/messages.h"
#include "base/utf8.h"

namespace {

// Limits on list lengths, enforced before any sorting or set building.
constexpr std::size_t max_array_specs = 4096;
constexpr std::size_t max_scalar_specs = 4096;
constexpr std::size_t max_blob_specs = 1024;

// A rule's text with its "{}", if it has one, replaced by the carrier's name.
std::string naming(std::string_view text, std::string_view name) {
    // Only the first "{}" is replaced. A text without one is returned unchanged.
    std::string out(text);
    if (const std::size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, name);
    return out;
}

bool is_identifier_byte(char c) {
    // The byte set allowed in the profile id and in a blob schema. It differs from carrier names
    // by allowing uppercase letters and '/'.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
}

// UTF-8 with no C0 or C1 control character; the length counts bytes.
bool is_non_control_utf8(std::string_view text, std::size_t max_nbytes) {
    // An empty text or one over the byte limit is refused before decoding. A 64-byte limit
    // therefore allows 32 two-byte characters.
    if (text.empty() || text.size() > max_nbytes) return false;
    Utf8Error error;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::optional<Utf8Step> step = decode_utf8_at(text, at, error);
        // Any invalid UTF-8 sequence refuses the whole text. The decoder's error detail is
        // dropped.
        if (!step) return false;
        // Refuses C0 controls (0 to 0x1f), DEL (0x7f) and C1 controls (0x80 to 0x9f). Every other
        // decoded code point is accepted.
        if (step->code_point <= 0x1f || (step->code_point >= 0x7f && step->code_point <= 0x9f)) return false;
        at += step->nbytes;
    }
    return true;
}

Result<void> check_non_control_text(std::string_view label, std::string_view text, std::size_t max_nbytes) {
    if (is_non_control_utf8(text, max_nbytes)) return {};
    return fail(std::string(label) + " must contain 1 through " + std::to_string(max_nbytes) +
                " non-control UTF-8 bytes");
}

Result<void> check_identifier_text(std::string_view label, std::string_view text, std::size_t max_nbytes) {
    // The length is checked before the content, so an over-long text never reaches the byte scan.
    if (text.empty() || text.size() > max_nbytes) {
        return fail(std::string(label) + " must contain 1 through " + std::to_string(max_nbytes) + " ASCII characters");
    }
    if (!std::all_of(text.begin(), text.end(), is_identifier_byte)) {
        return fail(std::string(label) + " " + quoted(text) + " contains a character outside [A-Za-z0-9._/-]");
    }
    return {};
}

Result<void> check_bounds(const std::string& name, std::span<const std::int32_t> bounds,
                          std::span<const std::uint64_t> shape) {
    if (bounds.size() != 2 * shape.size()) {
        return fail("array " + name + " has " + std::to_string(bounds.size()) + " bounds values; expected " +
                    std::to_string(2 * shape.size()));
    }
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        // Widening to i64 keeps upper - lower from overflowing. For example, INT32_MIN:INT32_MAX
        // gives 4294967295, plus 1 makes 4294967296 values.
        const std::int64_t lower = bounds[2 * axis];
        const std::int64_t upper = bounds[2 * axis + 1];
        const std::string where = "array " + name + " axis " + std::to_string(axis) + " bounds " +
                                  std::to_string(lower) + ":" + std::to_string(upper);
        // Equal bounds mean one value. A bound pair of 1:10 matches only an extent of 10.
        if (upper < lower) return fail(where + " are reversed");
        const std::uint64_t count = static_cast<std::uint64_t>(upper - lower) + 1;
        if (count != shape[axis]) {
            return fail(where + " imply " + std::to_string(count) + " values; shape declares " +
                        std::to_string(shape[axis]));
        }
    }
    return {};
}

template <class Spec>
Result<void> check_duplicate_names(std::string_view label, std::span<const Spec> specs) {
    // The set holds views into the specs, which outlive it, so no names are copied. The first
    // repeated name in list order is the one reported.
    std::set<std::string_view> seen;
    for (const Spec& spec : specs) {
        if (!seen.insert(spec.name).second) {
            return fail("duplicate " + std::string(label) + " name " + quoted(spec.name) + " is refused");
        }
    }
    return {};
}

template <class Spec>
Result<void> add_category_names(std::set<std::string_view>& seen, std::span<const Spec> specs,
                                std::string_view category) {
    for (const Spec& spec : specs) {
        if (!seen.insert(spec.name).second) {
            return fail("forecast contract name " + quoted(spec.name) + " is reused across carrier categories (at " +
                        std::string(category) + ")");
        }
    }
    return {};
}

template <class Spec>
void sort_by_name(std::vector<Spec>& specs) {
    // std::string ordering compares bytes, so digits and '.', '-' sort before lowercase letters.
    // The sort is stable, so equal names keep their input order until the duplicate check refuses
    // them.
    std::stable_sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) { return a.name < b.name; });
}

// The lists must already be sorted. Duplicates are then reported by smallest name regardless of
// the caller's input order.
Result<void> check_contract_lists(const std::vector<ArraySpec>& arrays, const std::vector<SchedulerScalarSpec>& scalars,
                                  const std::vector<ComponentBlobSpec>& blobs) {
    if (Result<void> r = check_duplicate_names<ArraySpec>("array carrier contract", arrays); !r) return r;
    if (Result<void> r = check_duplicate_scalar_names(scalars); !r) return r;
    if (Result<void> r = check_duplicate_blob_names(blobs); !r) return r;
    std::set<std::string_view> seen;
    if (Result<void> r = add_category_names<ArraySpec>(seen, arrays, "array"); !r) return r;
    if (Result<void> r = add_category_names<SchedulerScalarSpec>(seen, scalars, "scheduler scalar"); !r) return r;
    if (Result<void> r = add_category_names<ComponentBlobSpec>(seen, blobs, "component blob"); !r) return r;
    // Array bytes use the contract's own ArrayByteRule. The blob maxima are then added to that
    // sum, so one overflow check covers both categories.
    const Result<std::uint64_t> array_total = total_array_nbytes(arrays);
    if (!array_total) return fail(array_total.error());
    const Result<std::uint64_t> total = total_blob_max_nbytes(blobs, *array_total);
    if (!total) return fail(total.error());
    // This bound applies to the whole contract. Each array and each blob maximum was already held
    // to it on its own.
    if (*total > forecast_payload_max_nbytes) {
        return fail("forecast contract permits " + std::to_string(*total) + " array/component bytes; maximum is " +
                    std::to_string(forecast_payload_max_nbytes));
    }
    return {};
}

}  // namespace

std::string_view scheduler_scalar_type_text(SchedulerScalarType type) {
    switch (type) {
        case SchedulerScalarType::i64:
            return "i64";
        case SchedulerScalarType::u64:
            return "u64";
        case SchedulerScalarType::f64_bits:
            return "f64-bits";
        case SchedulerScalarType::boolean:
            return "bool";
    }
    // Reached only for a value outside the four enumerators, such as one produced by a cast.
    return "bool";
}

Result<void> check_carrier_name(std::string_view label, std::string_view name) {
    // The length counts bytes. Uppercase letters and '/' are refused here, although identifier
    // texts accept them.
    if (name.empty() || name.size() > 64)
        return fail(std::string(label) + " must contain 1 through 64 ASCII characters");
    if (name[0] < 'a' || name[0] > 'z') {
        return fail(std::string(label) + " " + quoted(name) + " must begin with an ASCII lowercase letter");
    }
    const bool later_ok = std::all_of(name.begin() + 1, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
    if (!later_ok) return fail(std::string(label) + " " + quoted(name) + " contains a character outside [a-z0-9._-]");
    return {};
}

Result<ArraySpec> new_array_spec(std::string name, std::string meaning, std::string units, std::string stagger,
                                 std::vector<std::int32_t> bounds, std::vector<std::uint64_t> shape) {
    if (Result<void> r = check_carrier_name("array carrier name", name); !r) return fail(r.error());
    if (Result<void> r = check_non_control_text("array meaning", meaning, 256); !r) return fail(r.error());
    if (Result<void> r = check_non_control_text("array units", units, 64); !r) return fail(r.error());
    if (Result<void> r = check_non_control_text("array stagger", stagger, 64); !r) return fail(r.error());
    if (shape.empty() || shape.size() > 8) {
        return fail("array " + name + " rank is " + std::to_string(shape.size()) + "; expected 1 through 8");
    }
    if (std::find(shape.begin(), shape.end(), 0) != shape.end()) {
        return fail("array " + name + " shape contains a zero extent");
    }
    if (Result<void> r = check_bounds(name, bounds, shape); !r) return fail(r.error());
    // The fields are moved only after every check on the raw arguments has passed. From here on
    // the name must be read through spec.name.
    ArraySpec spec{std::move(name),    std::move(meaning), std::move(units),
                   std::move(stagger), std::move(bounds),  std::move(shape)};
    const Result<std::uint64_t> nbytes = array_spec_nbytes(spec);
    if (!nbytes) return fail(nbytes.error());
    // A single array over the payload maximum is refused here, before it can join a contract.
    if (*nbytes > forecast_payload_max_nbytes) {
        return fail("array " + spec.name + " alone has " + std::to_string(*nbytes) +
                    " bytes; maximum forecast payload is " + std::to_string(forecast_payload_max_nbytes));
    }
    return spec;
}

// Shape {3, 4} gives {1, 3, 1, 4}. Extents up to INT32_MAX fit, and any larger extent fails with
// the caller's refusal text.
Result<std::vector<std::int32_t>> one_based_bounds(std::span<const std::uint64_t> shape, std::string_view refusal) {
    std::vector<std::int32_t> bounds;
    bounds.reserve(2 * shape.size());
    for (const std::uint64_t extent : shape) {
        if (extent > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return fail(std::string(refusal));
        }
        bounds.push_back(1);
        bounds.push_back(static_cast<std::int32_t>(extent));
    }
    return bounds;
}

Result<SchedulerScalarSpec> new_scheduler_scalar_spec(std::string name, SchedulerScalarType type) {
    // Only the name is checked. Every enumerator is an acceptable type.
    if (Result<void> r = check_carrier_name("scheduler scalar name", name); !r) return fail(r.error());
    return SchedulerScalarSpec{std::move(name), type};
}

// A max_nbytes of zero is accepted. The limit applies to each blob on its own, and
// check_contract_lists then bounds the sum.
Result<ComponentBlobSpec> new_component_blob_spec(std::string name, std::string schema, std::uint64_t max_nbytes) {
    if (Result<void> r = check_carrier_name("component blob name", name); !r) return fail(r.error());
    if (Result<void> r = check_identifier_text("component blob schema", schema, 128); !r) return fail(r.error());
    if (max_nbytes > forecast_payload_max_nbytes) {
        return fail("component blob " + name + " maximum " + std::to_string(max_nbytes) +
                    " exceeds forecast payload maximum " + std::to_string(forecast_payload_max_nbytes));
    }
    return ComponentBlobSpec{std::move(name), std::move(schema), max_nbytes};
}

Result<ForecastContract> new_forecast_contract(std::string profile_id, std::string config_sha256,
                                               std::string execution_identity_sha256,
                                               std::vector<ArraySpec> array_specs,
                                               std::vector<SchedulerScalarSpec> scheduler_scalar_specs,
                                               std::vector<ComponentBlobSpec> component_blob_specs) {
    // The checks run in this order: profile id, the two SHA-256 texts, at least one array, the
    // three list lengths, sorting, then the cross-list rules. The scalar and blob lists may be
    // empty.
    if (Result<void> r = check_identifier_text("forecast profile id", profile_id, 128); !r) return fail(r.error());
    if (Result<void> r =
            check_sha256_text("forecast config SHA-256", config_sha256, Sha256Wording::exactly_unhyphenated);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_sha256_text("forecast execution identity SHA-256", execution_identity_sha256,
                                           Sha256Wording::exactly_unhyphenated);
        !r) {
        return fail(r.error());
    }
    if (array_specs.empty()) return fail("forecast contract requires at least one named float32 array carrier");
    const auto count_refusal = [](std::size_t count, std::string_view what, std::size_t max) {
        return fail("forecast contract has " + std::to_string(count) + " " + std::string(what) + "; maximum is " +
                    std::to_string(max));
    };
    if (array_specs.size() > max_array_specs) return count_refusal(array_specs.size(), "arrays", max_array_specs);
    if (scheduler_scalar_specs.size() > max_scalar_specs) {
        return count_refusal(scheduler_scalar_specs.size(), "scheduler scalars", max_scalar_specs);
    }
    if (component_blob_specs.size() > max_blob_specs) {
        return count_refusal(component_blob_specs.size(), "component blobs", max_blob_specs);
    }
    // Sorting makes contract order independent of the caller's order. It also means the name
    // reported for a duplicate depends only on the names themselves.
    sort_by_name(array_specs);
    sort_by_name(scheduler_scalar_specs);
    sort_by_name(component_blob_specs);
    if (Result<void> r = check_contract_lists(array_specs, scheduler_scalar_specs, component_blob_specs); !r) {
        return fail(r.error());
    }
    return ForecastContract{
        std::move(profile_id),  std::move(config_sha256),          std::move(execution_identity_sha256),
        std::move(array_specs), std::move(scheduler_scalar_specs), std::move(component_blob_specs)};
}

Result<void> check_duplicate_scalar_names(std::span<const SchedulerScalarSpec> specs) {
    // Public wrappers around the template, each giving its list's label for the message.
    return check_duplicate_names<SchedulerScalarSpec>("scheduler scalar contract", specs);
}

Result<void> check_duplicate_blob_names(std::span<const ComponentBlobSpec> specs) {
    return check_duplicate_names<ComponentBlobSpec>("component blob contract", specs);
}

Result<std::uint64_t> array_spec_nbytes(const ArraySpec& spec, const ArrayByteRule& rule) {
    // The product of the extents is checked for overflow at each step. Shape {2, 3, 4} gives 24
    // elements and 96 bytes. An empty shape gives 1 element, but new_array_spec refuses rank 0.
    std::uint64_t elements = 1;
    for (const std::uint64_t extent : spec.shape) {
        if (__builtin_mul_overflow(elements, extent, &elements)) return fail(naming(rule.shape_overflow, spec.name));
    }
    // With the default limit of 2^62 - 1 elements, multiplying by 4 gives at most 2^64 - 4, so it
    // cannot overflow.
    if (elements > rule.max_elements) return fail(naming(rule.above_max, spec.name));
    return elements * 4;
}

Result<std::uint64_t> total_array_nbytes(std::span<const ArraySpec> specs, const ArrayByteRule& rule) {
    std::uint64_t total = 0;
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, rule);
        // The first failing spec's own error is returned unchanged.
        if (!nbytes) return nbytes;
        if (__builtin_add_overflow(total, *nbytes, &total)) return fail(std::string(rule.total_overflow));
    }
    return total;
}

Result<std::uint64_t> total_blob_max_nbytes(std::span<const ComponentBlobSpec> specs, std::uint64_t start_nbytes) {
    // Blobs are counted at their declared maximum, added on top of the caller's starting total.
    std::uint64_t total = start_nbytes;
    for (const ComponentBlobSpec& spec : specs) {
        if (__builtin_add_overflow(total, spec.max_nbytes, &total)) {
            return fail("forecast contract array/component byte total overflows");
        }
    }
    return total;
}

std::string contract_sha256_mismatch_error() {
    return "parsed forecast contract does not reproduce its embedded canonical SHA-256";
}

bool forecast_contract_eq(const ForecastContract& a, const ForecastContract& b) {
    // Every field is compared exactly. std::ranges::equal also requires the lists to be the same
    // length and in the same order, so two contracts built from the same specs are equal because
    // construction sorts them.
    const auto arrays_eq = [](const ArraySpec& x, const ArraySpec& y) {
        return x.name == y.name && x.meaning == y.meaning && x.units == y.units && x.stagger == y.stagger &&
               x.bounds == y.bounds && x.shape == y.shape;
    };
    const auto scalars_eq = [](const SchedulerScalarSpec& x, const SchedulerScalarSpec& y) {
        return x.name == y.name && x.type == y.type;
    };
    const auto blobs_eq = [](const ComponentBlobSpec& x, const ComponentBlobSpec& y) {
        return x.name == y.name && x.schema == y.schema && x.max_nbytes == y.max_nbytes;
    };
    return a.profile_id == b.profile_id && a.config_sha256 == b.config_sha256 &&
           a.execution_identity_sha256 == b.execution_identity_sha256 &&
           std::ranges::equal(a.array_specs, b.array_specs, arrays_eq) &&
           std::ranges::equal(a.scheduler_scalar_specs, b.scheduler_scalar_specs, scalars_eq) &&
           std::ranges::equal(a.component_blob_specs, b.component_blob_specs, blobs_eq);
}
