/*
 * Reads a pair directory's manifest JSON into a PairManifest and refuses it at the first failed
 * check. The exact key set is checked first, so the later member lookups only find members already
 * known to exist. The fixed members (schema, model, status, configuration) are then compared
 * against the domain's family and dropped. Next come both artifact entries, the mass1 ledger, the
 * step, the family's source block and finally the two top-level digests. The small helpers share a
 * style: each reads fields in a fixed order, fills output slots in place and returns the first
 * error, so the order of reads decides which error a manifest with several faults reports.
 */
#include "child_post_step/pair_manifest_reader.h"

#include <array>

#include "child_post_step/pair_documents.h"
#include "child_post_step/pair_file_readers.h"
#include "child_post_step/pair_identity_documents.h"
#include "deployment/pins.h"
#include "json/json_access.h"

namespace child_post_step {

namespace {

// Object labels that name the failing object in the messages of the key-set and field checks.
constexpr std::string_view manifest_label = "child post-step manifest";
constexpr std::string_view full_state_label = "child source full-state";
constexpr std::string_view authority_label = "idealized post-step source authority";

// A member the key set check has already proven present, with the context the manifest
// gives a missing one.
Result<const JsonValue*> member_of(const JsonValue& object, std::string_view key, std::string_view context) {
    // A missing member is reported with the caller's context added to the lookup error.
    const Result<const JsonValue*> member = json_require_key(object, key);
    if (!member) return with_context(context, member.error());
    return *member;
}

// The value is stored as text and parsed by parse_exact_f64_bits under value_label. The check
// !(*value > 0.0) refuses zero and negatives, and also NaN, because NaN compares false.
Result<double> read_positive_f64_bits(const JsonValue& object, std::string_view key, std::string_view object_label,
                                      std::string_view value_label, std::string_view not_positive) {
    const Result<std::string_view> text = require_string_field(object, key, object_label);
    if (!text) return fail(text.error());
    const Result<double> value = parse_exact_f64_bits(*text, value_label);
    if (!value) return fail(value.error());
    if (!(*value > 0.0)) return fail(std::string(not_positive));
    return *value;
}

// Reads each key through require_sha256_field into its slot, in the order given.
template <std::size_t N>
Result<void> read_sha256_fields(const JsonValue& object, std::string_view label,
                                const std::array<std::pair<std::string_view, std::string*>, N>& fields) {
    // Stops at the first digest that fails, leaving the earlier slots filled and the later ones
    // untouched. The array's order therefore decides which bad digest is reported.
    for (const auto& [key, slot] : fields) {
        Result<std::string> digest = require_sha256_field(object, key, label, Sha256Wording::exactly);
        if (!digest) return fail(std::move(digest.error()));
        *slot = std::move(*digest);
    }
    return {};
}

// A real family's source block holds exactly six keys, a directory string and five digests, with
// every digest checked for form before the superseded-manifest refusal applies.
Result<PairSourceBlock> read_full_state_block(const JsonValue& block) {
    static constexpr std::array<std::string_view, 6> keys{"base_wind_sha256", "checkpoint_admission_sha256",
                                                          "directory",        "first_step_sha256",
                                                          "manifest_sha256",  "receipt_sha256"};
    if (Result<void> r = json_object_with_keys(block, keys, full_state_label, KeySetWording::set); !r)
        return fail(r.error());
    const Result<std::string_view> directory = require_string_field(block, "directory", full_state_label);
    if (!directory) return fail(directory.error());
    ChildFullState state;
    state.directory = std::string(*directory);
    // The digests are read in this order, not the key list's alphabetical order, and this order
    // decides which malformed digest is reported first.
    const std::array<std::pair<std::string_view, std::string*>, 5> digests{{
        {"base_wind_sha256", &state.base_wind_sha256},
        {"manifest_sha256", &state.manifest_sha256},
        {"first_step_sha256", &state.first_step_sha256},
        {"checkpoint_admission_sha256", &state.checkpoint_admission_sha256},
        {"receipt_sha256", &state.receipt_sha256},
    }};
    if (Result<void> r = read_sha256_fields(block, full_state_label, digests); !r) return fail(r.error());
    // Compared against the deployment pin only after the digest has passed the form check.
    if (state.manifest_sha256 == deployment_pins::real_child_superseded_manifest_sha256) {
        return fail("superseded child source manifest is refused");
    }
    return state;
}

// An idealized block holds exactly six keys: two fixed texts, the initial mass and three digests.
Result<PairSourceBlock> read_idealized_block(const JsonValue& block) {
    static constexpr std::array<std::string_view, 6> keys{"initial_mass_f64_bits", "schema", "sha256",
                                                          "sounding_sha256",       "status", "vorn_library_sha256"};
    if (Result<void> r = json_object_with_keys(block, keys, authority_label, KeySetWording::set); !r)
        return fail(r.error());
    if (Result<void> r = require_string_field_equals(block, "schema", idealized_source_authority_schema,
                                                     authority_label, FixedTextWording::changed);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_string_field_equals(block, "status", "ADMITTED_SOURCE_AUDITED_CM1_R21_1_ISND7_IINIT1",
                                                     authority_label, FixedTextWording::changed);
        !r) {
        return fail(r.error());
    }
    // The mass is parsed only to prove it is a positive exact f64. Only its text is kept.
    const Result<double> mass =
        read_positive_f64_bits(block, "initial_mass_f64_bits", authority_label, "idealized initial mass",
                               "idealized initial mass must be positive");
    if (!mass) return fail(mass.error());
    IdealizedSourceBlock source;
    // The field has already been read as a string above, so the stored text is exactly what the
    // manifest wrote, not a reformatting of the double.
    source.initial_mass_f64_bits = std::string(*require_string_field(block, "initial_mass_f64_bits", authority_label));
    const std::array<std::pair<std::string_view, std::string*>, 3> digests{{
        {"sha256", &source.sha256},
        {"vorn_library_sha256", &source.vorn_library_sha256},
        {"sounding_sha256", &source.sounding_sha256},
    }};
    if (Result<void> r = read_sha256_fields(block, authority_label, digests); !r) return fail(r.error());
    return source;
}

// The fixed members, compared and dropped: schema, model, status and the configuration.
Result<void> check_fixed_members(const JsonValue& manifest, const PairDomain& domain) {
    // schema and status come from the domain's family table, while model is the fixed KZ3. Each is
    // compared and then dropped.
    const PairFamilyInfo& info = pair_family_info(domain.family);
    if (Result<void> r = require_string_field_equals(manifest, "schema", info.manifest_schema, manifest_label,
                                                     FixedTextWording::changed);
        !r) {
        return r;
    }
    if (Result<void> r =
            require_string_field_equals(manifest, "model", "KZ3", manifest_label, FixedTextWording::changed);
        !r) {
        return r;
    }
    if (Result<void> r = require_string_field_equals(manifest, "status", info.pair_status, manifest_label,
                                                     FixedTextWording::changed);
        !r) {
        return r;
    }
    const Result<const JsonValue*> configuration =
        member_of(manifest, "configuration", "child post-step configuration");
    if (!configuration) return fail(configuration.error());
    // Compared as canonical text, so the manifest's configuration must equal the domain's
    // configuration after canonicalization, and any other value is refused.
    if (json_to_canonical_string(**configuration) != json_to_canonical_string(pair_configuration_json(domain))) {
        return fail("child post-step configuration changed");
    }
    return {};
}

}  // namespace

// An entry holds exactly six keys. Its file member must equal the file name the caller expects,
// and its size must be an unsigned 64-bit value. The four digests are checked only for form.
Result<PairArtifactEntry> read_artifact_entry(const JsonValue& entry, std::string_view file, std::string_view label) {
    static constexpr std::array<std::string_view, 6> keys{
        "artifact_nbytes", "artifact_sha256", "contract_sha256", "file", "payload_sha256", "raw_arena_sha256"};
    if (Result<void> r = json_object_with_keys(entry, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(entry, "file", file, label, FixedTextWording::changed); !r)
        return fail(r.error());
    PairArtifactEntry read;
    const Result<std::uint64_t> nbytes = require_u64_field(entry, "artifact_nbytes", label);
    if (!nbytes) return fail(nbytes.error());
    read.artifact_nbytes = *nbytes;
    const std::array<std::pair<std::string_view, std::string*>, 4> digests{{
        {"payload_sha256", &read.payload_sha256},
        {"contract_sha256", &read.contract_sha256},
        {"artifact_sha256", &read.artifact_sha256},
        {"raw_arena_sha256", &read.raw_arena_sha256},
    }};
    if (Result<void> r = read_sha256_fields(entry, label, digests); !r) return fail(r.error());
    return read;
}

Result<PairSourceBlock> read_pair_source_block(const JsonValue& block, PairFamily family) {
    // Only the real family reads a full-state block, and every other family reads the idealized
    // authority block.
    return family == PairFamily::real ? read_full_state_block(block) : read_idealized_block(block);
}

Result<PairManifest> read_pair_manifest(const JsonValue& manifest, const PairDomain& domain) {
    // The source block's key depends on the family, so the accepted key set differs between the
    // two families by this one member.
    const std::string_view source_key = source_block_key(domain.family);
    const std::array<std::string_view, 13> keys{"checkpoint",
                                                "claim_limit",
                                                "configuration",
                                                "history",
                                                "mass1_f64_bits",
                                                "model",
                                                "operator_count",
                                                "operator_manifest_sha256",
                                                "scheduler_extension_sha256",
                                                "schema",
                                                source_key,
                                                "status",
                                                "step"};
    // claim_limit and operator_count are in the key set but are never read afterwards, so they
    // only need to be present.
    if (Result<void> r = json_object_with_keys(manifest, keys, manifest_label, KeySetWording::set); !r)
        return fail(r.error());
    if (Result<void> r = check_fixed_members(manifest, domain); !r) return fail(r.error());
    PairManifest read;
    // The checkpoint entry is read before the history entry, and each is checked against its own
    // pair file name.
    const struct {
        std::string_view key, file, label, context;
        PairArtifactEntry* slot;
    } entries[] = {
        {"checkpoint", pair_checkpoint_file, "checkpoint", "child post-step checkpoint", &read.checkpoint},
        {"history", pair_history_file, "history", "child post-step history", &read.history},
    };
    for (const auto& e : entries) {
        const Result<const JsonValue*> member = member_of(manifest, e.key, e.context);
        if (!member) return fail(member.error());
        Result<PairArtifactEntry> entry = read_artifact_entry(**member, e.file, e.label);
        if (!entry) return fail(std::move(entry.error()));
        *e.slot = std::move(*entry);
    }
    const Result<double> mass1 = read_positive_f64_bits(manifest, "mass1_f64_bits", manifest_label, "child mass1",
                                                        "child mass1 ledger must be positive");
    if (!mass1) return fail(mass1.error());
    read.mass1 = *mass1;
    const Result<std::uint64_t> step = require_u64_field(manifest, "step", manifest_label);
    if (!step) return fail(step.error());
    // A step of zero is refused even though it parses as an unsigned integer.
    if (*step == 0) return fail("child post-step manifest cannot represent step zero");
    read.step = *step;
    const Result<const JsonValue*> source = member_of(manifest, source_key, "child post-step source");
    if (!source) return fail(source.error());
    // Dispatches on the domain's family, so a block of the wrong family fails that family's
    // key-set check.
    Result<PairSourceBlock> block = read_pair_source_block(**source, domain.family);
    if (!block) return fail(std::move(block.error()));
    read.source = std::move(*block);
    // The top-level digests are read last, so a malformed one is reported only after everything
    // else has passed.
    const std::array<std::pair<std::string_view, std::string*>, 2> digests{{
        {"operator_manifest_sha256", &read.operator_manifest_sha256},
        {"scheduler_extension_sha256", &read.scheduler_extension_sha256},
    }};
    if (Result<void> r = read_sha256_fields(manifest, manifest_label, digests); !r) return fail(r.error());
    return read;
}

}  // namespace child_post_step
