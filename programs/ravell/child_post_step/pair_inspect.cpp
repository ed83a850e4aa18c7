/*
 * Checks a child post-step pair directory against independent pins, a domain and the pair's
 * source, returning receipt facts or the first refusal. verify_pair_files runs the file-level
 * checks in order: pin forms, domain, the exact four-file inventory, the pinned manifest and
 * receipt, the manifest contents, both artifacts read side by side, then embedded blobs and
 * contracts. check_pair_state, check_receipt_semantics and check_manifest_semantics then compare
 * clocks, arenas and rebuilt documents against what was read. Every step returns on its first
 * failure, so the order of the checks decides which message a caller sees.
 */
#include "child_post_step/pair_inspect.h"

#include <array>
#include <bit>
#include <thread>

#include "base/messages.h"
#include "child_post_step/child_full_state.h"
#include "child_post_step/child_raw_arena.h"
#include "child_post_step/child_scheduler_record.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_file_readers.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

// Size cap applied to manifest.json and to receipt.json, each read whole into memory.
constexpr std::uint64_t pair_document_max_nbytes = 1048576;

// The exact member set check_directory_inventory demands; an extra, missing or non-regular member
// refuses the pair before any file is opened.
constexpr std::array<std::string_view, 4> pair_files{pair_checkpoint_file, pair_history_file, pair_manifest_file,
                                                     pair_receipt_file};

std::string in_pair(std::string_view directory, std::string_view file) {
    return std::string(directory) + "/" + std::string(file);
}

// All five pins are checked for form before any file is read; the first malformed one, in the
// order listed, is the one reported.
Result<void> check_pin_forms(const PairPins& pins) {
    const std::array<std::pair<std::string_view, std::string_view>, 5> forms{{
        {"expected child post-step manifest SHA-256", pins.manifest_sha256},
        {"expected child post-step receipt SHA-256", pins.receipt_sha256},
        {"expected child checkpoint artifact SHA-256", pins.checkpoint_artifact_sha256},
        {"expected child history artifact SHA-256", pins.history_artifact_sha256},
        {"expected child operator manifest SHA-256", pins.operator_sha256},
    }};
    for (const auto& [label, pin] : forms) {
        if (Result<void> r = check_sha256_text(label, pin, Sha256Wording::exactly); !r) return r;
    }
    return {};
}

// manifest.json and receipt.json as read and pinned, then as canonical objects.
struct PairDocuments {
    JsonValue manifest;
    JsonValue receipt;
};

// Both files are read before either digest is compared, and one message covers either mismatch.
// The pins are checked on the raw bytes, so the JSON is parsed only after its exact bytes are
// confirmed.
Result<PairDocuments> read_pair_documents(std::string_view directory, const PairPins& pins) {
    const Result<std::string> manifest = read_bounded_regular_file(
        in_pair(directory, pair_manifest_file), pair_document_max_nbytes, "child post-step manifest");
    if (!manifest) return fail(manifest.error());
    const Result<std::string> receipt = read_bounded_regular_file(in_pair(directory, pair_receipt_file),
                                                                  pair_document_max_nbytes, "child post-step receipt");
    if (!receipt) return fail(receipt.error());
    if (sha256_hex(*manifest) != pins.manifest_sha256 || sha256_hex(*receipt) != pins.receipt_sha256) {
        return fail("child post-step manifest or receipt differs from its independent pin");
    }
    Result<JsonValue> manifest_object = read_canonical_json_object(*manifest, "child post-step manifest");
    if (!manifest_object) return fail(std::move(manifest_object.error()));
    Result<JsonValue> receipt_object = read_canonical_json_object(*receipt, "child post-step receipt");
    if (!receipt_object) return fail(std::move(receipt_object.error()));
    return PairDocuments{std::move(*manifest_object), std::move(*receipt_object)};
}

struct PairArtifacts {
    ForecastArtifact checkpoint;
    ForecastArtifact history;
};

// Both artifacts are read under the manifest's contract digests, then their artifact digests must
// match both the independent pins and the manifest's records.
Result<PairArtifacts> read_pair_artifacts(std::string_view directory, const PairPins& pins,
                                          const PairManifest& manifest) {
    // The two reads run side by side: each one's pace is set by its one whole-file digest
    // chain, so two chains at once take the time of the longer. The checkpoint's refusal
    // still comes first.
    WorkerSlot<Result<ForecastArtifact>> history_slot;
    // The history reader starts before the checkpoint read. It captures its own copies of the path
    // and contract digest, so it does not depend on this frame's locals.
    std::jthread history_reading =
        start_worker(history_slot, [path = in_pair(directory, pair_history_file),
                                    contract = manifest.history.contract_sha256] {
            return read_forecast_artifact(path, ArtifactKind::history, contract);
        });
    Result<ForecastArtifact> checkpoint = read_forecast_artifact(
        in_pair(directory, pair_checkpoint_file), ArtifactKind::checkpoint, manifest.checkpoint.contract_sha256);
    // The worker is joined before either result is looked at, so it never outlives this function,
    // even when the checkpoint read already failed.
    Result<ForecastArtifact> history = join_worker_or_stop(history_reading, history_slot, "history artifact reader");
    // The checkpoint's refusal is reported even if the history read failed as well.
    if (!checkpoint) return fail(std::move(checkpoint.error()));
    if (!history) return fail(std::move(history.error()));
    const std::string& checkpoint_sha256 = checkpoint->facts.artifact_sha256;
    const std::string& history_sha256 = history->facts.artifact_sha256;
    // Each digest must equal both its pin and the manifest's record; one message covers all four
    // mismatches.
    if (checkpoint_sha256 != pins.checkpoint_artifact_sha256 ||
        checkpoint_sha256 != manifest.checkpoint.artifact_sha256 || history_sha256 != pins.history_artifact_sha256 ||
        history_sha256 != manifest.history.artifact_sha256) {
        return fail("child post-step forecast artifact identity changed");
    }
    return PairArtifacts{std::move(*checkpoint), std::move(*history)};
}

// Both contracts built again from the domain and the embedded operator manifest.
Result<void> check_embedded_contracts(const PairArtifacts& artifacts, const PairDomain& domain,
                                      std::string_view operator_manifest_sha256) {
    // The expected contracts are rebuilt from the domain and the embedded operator manifest
    // digest, then compared whole with what each artifact carries.
    const Result<ForecastContract> checkpoint = build_checkpoint_contract(domain, operator_manifest_sha256);
    if (!checkpoint) return fail(checkpoint.error());
    const Result<ForecastContract> history = build_history_contract(domain, operator_manifest_sha256);
    if (!history) return fail(history.error());
    if (!forecast_contract_eq(artifacts.checkpoint.contract, *checkpoint) ||
        !forecast_contract_eq(artifacts.history.contract, *history)) {
        return fail("child post-step embedded contract differs from Vorn-owned layout");
    }
    return {};
}

// Time and dt are compared as doubles made from their bits, so +0 and -0 count as equal and a NaN
// never matches. The step is compared as an integer and must also equal the manifest's step.
Result<void> check_clocks(const ForecastClock& checkpoint, const ForecastClock& history, std::uint64_t manifest_step) {
    const auto value = [](std::uint64_t bits) { return std::bit_cast<double>(bits); };
    if (checkpoint.step != history.step ||
        value(checkpoint.model_time_f64_bits) != value(history.model_time_f64_bits) ||
        value(checkpoint.dt_f64_bits) != value(history.dt_f64_bits) || checkpoint.step != manifest_step) {
        return fail("child checkpoint/history clocks differ");
    }
    return {};
}

// Steps 1 to 17, up to the point where both artifacts are read and their blobs and
// contracts proven; what the later steps compare travels along.
struct VerifiedPairFiles {
    PairDocuments documents;
    PairManifest manifest;
    PairArtifacts artifacts;
    EmbeddedIdentities embedded;
};

Result<VerifiedPairFiles> verify_pair_files(const ChildPairSource& source, std::string_view directory,
                                            const PairPins& pins, const PairDomain& domain) {
    // Pin forms and the domain are checked before the directory is touched.
    if (Result<void> r = check_pin_forms(pins); !r) return fail(r.error());
    if (Result<void> r = check_pair_domain(domain); !r) return fail(r.error());
    if (Result<void> r = check_directory_inventory(directory, pair_files, "child post-step pair"); !r) {
        return fail(r.error());
    }
    Result<PairDocuments> documents = read_pair_documents(directory, pins);
    if (!documents) return fail(std::move(documents.error()));
    Result<PairManifest> manifest = read_pair_manifest(documents->manifest, domain);
    if (!manifest) return fail(std::move(manifest.error()));
    // The recorded source block and the given source are compared as canonical JSON text.
    if (!same_pair_source(manifest->source, source)) return fail("child post-step source full-state identity changed");
    if (manifest->operator_manifest_sha256 != pins.operator_sha256) {
        return fail("child post-step operator manifest differs from its independent pin");
    }
    Result<PairArtifacts> artifacts = read_pair_artifacts(directory, pins, *manifest);
    if (!artifacts) return fail(std::move(artifacts.error()));
    // The checkpoint's blobs are read against the pinned operator digest; the history's blobs are
    // then required to match them byte for byte.
    Result<EmbeddedIdentities> embedded =
        read_embedded_identities(artifacts->checkpoint.component_blobs, pins.operator_sha256, domain.family);
    if (!embedded) return fail(std::move(embedded.error()));
    if (Result<void> r = check_history_identities(artifacts->history.component_blobs, *embedded, domain.family); !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_embedded_authority(*embedded, source); !r) return fail(r.error());
    if (Result<void> r = check_embedded_contracts(*artifacts, domain, embedded->operator_manifest.sha256); !r) {
        return fail(r.error());
    }
    return VerifiedPairFiles{std::move(*documents), std::move(*manifest), std::move(*artifacts), std::move(*embedded)};
}

}  // namespace

// Checking the count first makes the inventory exact. Once as many distinct expected names are
// found as there are blobs, no other blob can be present. The idealized family needs four blobs,
// the real family three.
Result<EmbeddedIdentities> read_embedded_identities(std::span<const ComponentBlob> blobs,
                                                    std::string_view operator_manifest_sha256, PairFamily family) {
    const bool is_idealized = family == PairFamily::idealized;
    if (blobs.size() != (is_idealized ? 4u : 3u)) return fail("child post-step component blob inventory changed");
    const Result<const ComponentBlob*> identity =
        find_child_component_blob(blobs, post_step_identity_blob_name, pair_family_info(family).identity_schema);
    if (!identity) return fail(identity.error());
    const Result<const ComponentBlob*> operators =
        find_child_component_blob(blobs, operator_manifest_blob_name, "kz3.operator-source-manifest/v1");
    if (!operators) return fail(operators.error());
    Result<ChildOperatorManifest> operator_manifest =
        parse_child_operator_manifest((*operators)->bytes, operator_manifest_sha256);
    if (!operator_manifest) return fail(std::move(operator_manifest.error()));
    const Result<const ComponentBlob*> extension =
        find_child_component_blob(blobs, scheduler_extension_blob_name, "kz3.scheduler-extension/v1");
    if (!extension) return fail(extension.error());
    Result<std::string> extension_bytes = parse_child_scheduler_extension((*extension)->bytes);
    if (!extension_bytes) return fail(std::move(extension_bytes.error()));
    // authority_bytes starts empty and only the idealized family fills it, so for the real family
    // both sides compare as empty optionals.
    EmbeddedIdentities embedded{std::string((*identity)->bytes), std::move(*operator_manifest),
                                std::move(*extension_bytes), std::nullopt};
    if (is_idealized) {
        const Result<const ComponentBlob*> authority =
            find_child_component_blob(blobs, source_authority_blob_name, idealized_source_authority_schema);
        if (!authority) return fail(authority.error());
        embedded.authority_bytes = std::string((*authority)->bytes);
    }
    return embedded;
}

// The history's operator manifest is parsed against the checkpoint's digest, then every embedded
// identity must be byte-equal to the checkpoint's.
Result<void> check_history_identities(std::span<const ComponentBlob> history_blobs,
                                      const EmbeddedIdentities& checkpoint, PairFamily family) {
    const Result<EmbeddedIdentities> history =
        read_embedded_identities(history_blobs, checkpoint.operator_manifest.sha256, family);
    if (!history) return fail(history.error());
    if (history->operator_manifest.bytes != checkpoint.operator_manifest.bytes ||
        history->scheduler_extension_bytes != checkpoint.scheduler_extension_bytes ||
        history->identity_bytes != checkpoint.identity_bytes ||
        history->authority_bytes != checkpoint.authority_bytes) {
        return fail("child checkpoint/history embedded identities differ");
    }
    return {};
}

// Only an idealized source is checked; for a full-state source this passes without looking at the
// embedded bytes.
Result<void> check_embedded_authority(const EmbeddedIdentities& embedded, const ChildPairSource& source) {
    const auto* authority = std::get_if<IdealizedSourceAuthority>(&source);
    if (authority != nullptr && embedded.authority_bytes != authority->bytes) {
        return fail("embedded idealized authority differs from its independent source");
    }
    return {};
}

// Equal when the two six-member source objects have the same canonical text.
bool same_pair_source(const PairSourceBlock& recorded, const ChildPairSource& given) {
    return json_to_canonical_string(child_source_json(recorded)) == json_to_canonical_string(child_source_json(given));
}

// Runs in order: clocks, cadence, carrier checks, arena digests against the manifest, arena
// accounting, the scheduler extension digest, and finally the rebuilt identity.
Result<void> check_pair_state(const ForecastArtifact& checkpoint, const ForecastArtifact& history,
                              const PairDomain& domain, const PairManifest& manifest, const ChildPairSource& source,
                              std::string_view operator_manifest_sha256, std::string_view scheduler_extension_bytes,
                              std::string_view identity_bytes) {
    if (Result<void> r = check_clocks(checkpoint.clock, history.clock, manifest.step); !r) return r;
    // read_pair_manifest has read mass1_f64_bits as an exact binary64 ("child mass1").
    const double mass1 = manifest.mass1;
    if (Result<void> r = check_child_clock(checkpoint.clock, mass1); !r) return r;
    if (Result<void> r = check_safe_cadence(checkpoint, mass1); !r) return r;
    if (Result<void> r = check_safe_cadence(history, mass1); !r) return r;
    // The reader's digests and scans, taken as each file landed, stand for the words.
    const ChildRawArena checkpoint_arena = summarize_child_arena(checkpoint);
    const ChildRawArena history_arena = summarize_child_arena(history);
    if (Result<void> r = check_child_checkpoint_carriers(checkpoint_arena); !r) return r;
    if (Result<void> r = check_child_history_carriers(history_arena, domain.family); !r) return r;
    // The arena digests computed from the read artifacts must equal the manifest's recorded raw
    // arena digests.
    if (checkpoint_arena.sha256 != manifest.checkpoint.raw_arena_sha256 ||
        history_arena.sha256 != manifest.history.raw_arena_sha256) {
        return fail("restored child arena differs from embedded raw hash");
    }
    if (Result<void> r = check_child_arena_accounting(checkpoint_arena, history_arena, domain); !r) return r;
    // The extension digest is computed here from the embedded bytes and reused in the rebuilt
    // identity below.
    const std::string scheduler_extension_sha256 = sha256_hex(scheduler_extension_bytes);
    if (scheduler_extension_sha256 != manifest.scheduler_extension_sha256) {
        return fail("child scheduler extension differs from manifest");
    }
    const std::string identity = json_to_canonical_string(
        child_post_step_identity_json(domain, source, operator_manifest_sha256, scheduler_extension_sha256,
                                      checkpoint_arena.sha256, history_arena.sha256));
    // The rebuilt identity's canonical text must equal the embedded identity blob byte for byte,
    // so a blob with the same content but other spacing or key order is refused.
    if (identity != identity_bytes) return fail("child post-step embedded identity semantics changed");
    return {};
}

Result<void> check_receipt_semantics(PairFamily family, std::string_view manifest_sha256,
                                     const PublishedForecastArtifact& checkpoint,
                                     const PublishedForecastArtifact& history, const JsonValue& stored_receipt,
                                     const PairManifest& manifest) {
    // Rebuilds the receipt from the published facts and the manifest's digests, keyed by the
    // pinned manifest digest, then compares its canonical text with the stored receipt.
    const JsonValue rebuilt = pair_receipt_json(family, manifest_sha256, checkpoint, history.artifact_sha256,
                                                manifest.checkpoint.raw_arena_sha256, manifest.history.raw_arena_sha256,
                                                manifest.operator_manifest_sha256, manifest.scheduler_extension_sha256);
    if (json_to_canonical_string(rebuilt) != json_to_canonical_string(stored_receipt)) {
        return fail("child post-step receipt semantics changed");
    }
    return {};
}

Result<void> check_manifest_semantics(const PairDomain& domain, const JsonValue& stored_manifest,
                                      const PublishedForecastArtifact& checkpoint,
                                      const PublishedForecastArtifact& history, const PairManifest& manifest,
                                      const ChildOperatorManifest& operator_manifest) {
    // Rebuilds the manifest from the published facts, the manifest's arena and extension digests,
    // mass1, the embedded operator manifest and the recorded source, then compares its canonical
    // text with the stored manifest.
    const JsonValue rebuilt = pair_manifest_json(domain, checkpoint, history, manifest.checkpoint.raw_arena_sha256,
                                                 manifest.history.raw_arena_sha256, manifest.mass1, operator_manifest,
                                                 manifest.scheduler_extension_sha256, manifest.source);
    if (json_to_canonical_string(rebuilt) != json_to_canonical_string(stored_manifest)) {
        return fail("child post-step manifest semantics changed");
    }
    return {};
}

// Runs the file checks, then state, receipt and manifest semantics, in that order. The artifacts
// are moved out into the result only after every check has passed.
Result<InspectedPair> inspect_pair_artifacts(const ChildPairSource& source, std::string_view pair_directory,
                                             const PairPins& pins, const PairDomain& domain) {
    Result<VerifiedPairFiles> files = verify_pair_files(source, pair_directory, pins, domain);
    if (!files) return fail(std::move(files.error()));
    const PairManifest& manifest = files->manifest;
    ForecastArtifact& checkpoint = files->artifacts.checkpoint;
    ForecastArtifact& history = files->artifacts.history;
    const EmbeddedIdentities& embedded = files->embedded;
    if (Result<void> r =
            check_pair_state(checkpoint, history, domain, manifest, source, embedded.operator_manifest.sha256,
                             embedded.scheduler_extension_bytes, embedded.identity_bytes);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_receipt_semantics(domain.family, pins.manifest_sha256, checkpoint.facts, history.facts,
                                                 files->documents.receipt, manifest);
        !r) {
        return fail(r.error());
    }
    // The receipt does not bind every manifest member (payload digests, byte counts, the
    // claim limit, the operator count); a manifest edited there and pinned anew would
    // otherwise pass.
    if (Result<void> r = check_manifest_semantics(domain, files->documents.manifest, checkpoint.facts, history.facts,
                                                  manifest, embedded.operator_manifest);
        !r) {
        return fail(r.error());
    }
    // The manifest and receipt digests are the pins, which read_pair_documents has already shown
    // equal to the files' own digests.
    PairReceiptFacts facts{checkpoint.facts,
                           history.facts,
                           std::string(pins.manifest_sha256),
                           std::string(pins.receipt_sha256),
                           manifest.checkpoint.raw_arena_sha256,
                           manifest.history.raw_arena_sha256,
                           manifest.operator_manifest_sha256,
                           manifest.scheduler_extension_sha256,
                           domain,
                           checkpoint.clock.step};
    return InspectedPair{std::move(facts), std::move(checkpoint), std::move(history)};
}

// Same checks as inspect_pair_artifacts; only the facts are kept and both artifacts are dropped.
Result<PairReceiptFacts> inspect_pair(const ChildPairSource& source, std::string_view pair_directory,
                                      const PairPins& pins, const PairDomain& domain) {
    Result<InspectedPair> inspected = inspect_pair_artifacts(source, pair_directory, pins, domain);
    if (!inspected) return fail(std::move(inspected.error()));
    return std::move(inspected->facts);
}

}  // namespace child_post_step
