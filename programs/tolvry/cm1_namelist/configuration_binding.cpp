/*
 * Works out which checkpoint blockers a typed namelist raises and wraps the namelist's canonical
 * document in a hashed configuration binding. checkpoint_blockers checks two trigger tables
 * through lookup_namelist_value and always adds one base code. build_binding_json embeds those
 * codes, the fixed claim text and the parsed document into one canonical JSON object, then
 * size-checks and hashes it. check_checkpoint_admission reuses the same blocker list but always
 * refuses. binding_receipt_text summarises a finished binding on one line.
 */
#include "cm1_namelist/configuration_binding.h"

#include <set>

#include "sha256/sha256.h"

namespace {

// One group/field pair and the code it raises. Several triggers share a code, such as the four
// recycle fields, and the immersed-boundary code appears in both tables; the set in
// checkpoint_blockers collapses such repeats.
struct Trigger {
    std::string_view group, field, code;
};

// An integer trigger fires only when the field holds an integer that is nonzero, negatives
// included, so radopt = -1 fires as well.
constexpr Trigger integer_triggers[] = {
    {"param2", "adapt_dt", "CM1-ADAPTIVE-CLOCK-STATE-MISSING"},
    {"param2", "irst", "CM1-NATIVE-RESTART-BRIDGE-MISSING"},
    {"param11", "radopt", "CM1-RADIATION-STATE-MISSING"},
    {"param12", "sfcmodel", "CM1-SURFACE-MODEL-STATE-MISSING"},
    {"param12", "oceanmodel", "CM1-OCEAN-MODEL-STATE-MISSING"},
    {"param20", "ib_init", "CM1-IMMERSED-BOUNDARY-STATE-MISSING"},
};

// A logical trigger fires only when the field holds true.
constexpr Trigger logical_triggers[] = {
    {"param15", "do_adapt_move", "CM1-ADAPTIVE-MOVE-STATE-MISSING"},
    {"param18", "do_recycle_w", "CM1-RECYCLE-STATE-MISSING"},
    {"param18", "do_recycle_s", "CM1-RECYCLE-STATE-MISSING"},
    {"param18", "do_recycle_e", "CM1-RECYCLE-STATE-MISSING"},
    {"param18", "do_recycle_n", "CM1-RECYCLE-STATE-MISSING"},
    {"param19", "do_lsnudge", "CM1-LSNUDGE-STATE-MISSING"},
    {"param20", "do_ib", "CM1-IMMERSED-BOUNDARY-STATE-MISSING"},
};

// Every blocker list holds this code, whatever the namelist says.
constexpr std::string_view always_blocked = "CM1-ARBITRARY-CONFIG-CARRIER-CONTRACT-MISSING";

// Copied verbatim into every binding as its claim_limit member.
constexpr std::string_view claim_limit =
    "all 25 CM1 r21.1 NAMELIST groups and 583 declared scalar fields parse and precision-normalize for identity "
    "transport; arbitrary branch execution, native restart compatibility, MPI remapping, nesting, output "
    "production, and arbitrary-config trajectory restart remain unsupported";

// Folds ASCII letters only and leaves every other byte as it is, so "Adapt_DT" becomes "adapt_dt".
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Only the query names are lower-cased, so a hit needs the stored keys to be lower case already.
// The matched value is returned by value.
std::optional<NamelistValue> lookup_namelist_value(const NamelistGroups& groups, std::string_view group,
                                                   std::string_view field) {
    const auto found_group = groups.find(ascii_lower(group));
    if (found_group == groups.end()) return std::nullopt;
    const auto found_field = found_group->second.find(ascii_lower(field));
    if (found_field == found_group->second.end()) return std::nullopt;
    return found_field->second;
}

// A std::set gives byte order and drops repeats: do_ib = T together with ib_init = 1 yields a
// single immersed-boundary code. A trigger field stored as another type raises nothing.
std::vector<std::string> checkpoint_blockers(const NamelistGroups& groups) {
    std::set<std::string, std::less<>> codes = {std::string(always_blocked)};
    for (const Trigger& t : integer_triggers) {
        const std::optional<NamelistValue> value = lookup_namelist_value(groups, t.group, t.field);
        if (value && std::holds_alternative<std::int64_t>(*value) && std::get<std::int64_t>(*value) != 0) {
            codes.emplace(t.code);
        }
    }
    for (const Trigger& t : logical_triggers) {
        const std::optional<NamelistValue> value = lookup_namelist_value(groups, t.group, t.field);
        if (value && std::holds_alternative<bool>(*value) && std::get<bool>(*value)) codes.emplace(t.code);
    }
    return {codes.begin(), codes.end()};
}

// The blockers are computed first so the returned struct carries them. The document text is parsed
// back into a JSON value so it nests as an object rather than as a quoted string; if that parse
// fails, the whole call fails.
Result<NamelistBinding> build_binding_json(const NamelistDocument& document) {
    NamelistBinding binding{{}, {}, document.document_sha256, checkpoint_blockers(document.groups)};
    Result<JsonValue> document_json = parse_canonical_json(document.document_json);
    if (!document_json) return fail(document_json.error());
    JsonValue blockers = json_array();
    for (const std::string& code : binding.blockers)
        blockers.elements.push_back(json_string(code));
    JsonValue object = json_object();
    json_object_add(object, "blockers", std::move(blockers));
    json_object_add(object, "claim_limit", json_string(std::string(claim_limit)));
    json_object_add(object, "document", std::move(*document_json));
    json_object_add(object, "document_sha256", json_string(document.document_sha256));
    json_object_add(object, "execution_admission", json_string("fail-closed"));
    json_object_add(object, "model", json_string("KZ3"));
    json_object_add(object, "schema", json_string("kz3.cm1-r21.1-configuration-binding/v1"));
    json_object_add(object, "support_schema_sha256", json_string(std::string(support_schema_sha256)));
    binding.binding_json = json_to_canonical_string(object);
    // The cap is checked on the serialized bytes. A binding larger than binding_max_nbytes
    // (524288) is refused before any hash is taken.
    if (binding.binding_json.size() > binding_max_nbytes)
        return fail("CM1 configuration binding exceeds its v1 size cap");
    // The hash covers exactly the canonical bytes stored in binding_json.
    binding.binding_sha256 = sha256_hex(binding.binding_json);
    return binding;
}

// The codes keep the byte order of checkpoint_blockers and are joined with bare commas, for
// example "A,B,C".
Result<void> check_checkpoint_admission(const NamelistGroups& groups) {
    std::string joined;
    for (const std::string& code : checkpoint_blockers(groups))
        joined.append(joined.empty() ? "" : ",").append(code);
    // Reached on every input: even a namelist with no triggers still lists the base code.
    return fail("arbitrary CM1 r21.1 checkpoint execution is fail-closed: " + joined);
}

// The JSON is written by hand with its keys already in byte order. blocker_count is the number of
// codes, not the codes themselves.
std::string binding_receipt_text(const NamelistBinding& binding) {
    return "{\"binding_sha256\":\"" + binding.binding_sha256 +
           "\",\"blocker_count\":" + std::to_string(binding.blockers.size()) + ",\"document_sha256\":\"" +
           binding.document_sha256 + "\",\"schema\":\"kz3.cm1-r21.1-configuration-binding-receipt/v1\"}";
}
