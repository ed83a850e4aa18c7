/*
 * Tests the structural envelope decoder, encoder and reconstruction proof against envelopes built
 * by the python fixture. The mutation table is sent as JSON to one python process, which writes
 * each damaged envelope plus a JSON of the digests it computed. The test then reads each mutant
 * back, holds whatever decodes to the reconstruction proof, and compares the first error with the
 * row's message once its placeholders are filled. Other tests round-trip a valid dry-dycore
 * envelope, damage a decoded envelope in memory so the reconstruction and round-trip guards must
 * refuse it, and check that the size cap fires first.
 */
#include "structural_envelope/structural_envelope.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "deployment/pins.h"
#include "json/json_access.h"
#include "structural_envelope/envelope_file.h"
#include "structural_envelope/structural_envelope_test_fixture.h"

namespace {

// One damaged envelope: the python generator builds a valid one of the lane, runs `edit`
// on it (e, the fixture's Envelope), reseals it unless the row is about a digest, encodes
// it and runs `raw` on the bytes (b). An empty message means the envelope is accepted.
// Placeholders {name} in a message are filled from what the generator reports: the
// declared and computed plan and row digests, and the authority pin.
struct Mutation {
    // lane picks which base envelope the writer copies, built once per lane; edit is python run
    // with e and fx in scope, and an empty edit leaves the copy as built.
    std::string_view lane, edit;
    // Sent as a JSON bool; false keeps in place the digests that edit left stale or set by hand,
    // so the digest checks see exactly what the row wrote.
    bool reseal;
    // raw runs on the encoded bytes as a bytearray, so it can produce framing the encoder never
    // would, such as a truncated file, a bad magic byte or a trailing byte.
    std::string_view raw, message;
};

// Lane names handed to fx.build; the grid messages below show product is the 120x120x40 profile
// and dry-dycore a 16x16x16 grid.
constexpr std::string_view dry = "dry-dycore";
constexpr std::string_view product = "product";

// Each row must reach the one check its message names, and the decoder reports only the first
// failure, so an edit that also broke an earlier check would surface that earlier message instead;
// the groups follow the order the checks run in.
const Mutation mutations[] = {
    // Framing and header text.
    {dry, "", true, "b[:] = b[:15]", "structural zero-step envelope is truncated"},
    {dry, "", true, "b[:] = b[:8] + bytes(8)", "invalid JSON header: unexpected end of JSON"},
    {dry, "", true, "b[7] = 0x31", "structural zero-step magic/version mismatch"},
    {dry, "", true, "b[8:16] = (65537).to_bytes(8, 'little')",
     "JSON header length 65537 exceeds the 65536-byte v1 safety cap"},
    // 65,536 passes the cap: blanks after the header make it parse, and only then fail as not canonical.
    {dry, "", true,
     "h = int.from_bytes(b[8:16], 'little'); b[8:16] = (65536).to_bytes(8, 'little'); "
     "b[16 + h:16 + 65536] = b' ' * (65536 - h)",
     "structural zero-step JSON header is not canonical Python sorted-key compact JSON"},
    {dry, "", true, "b[:] = b[:100]", "structural zero-step JSON header is truncated"},
    {dry, "e.header_text = fx.canonical(e.header).replace(b'\":', b'\": ', 1)", false, "",
     "structural zero-step JSON header is not canonical Python sorted-key compact JSON"},
    {dry, "e.header['extra'] = 1", true, "",
     R"(top-level header keys differ: actual=["claim_limit", "extra", "payload_byte_order", "payload_order", )"
     R"("payloads", "plan", "plan_sha256", "schema", "state_schema", "total_payload_bytes"], )"
     R"(expected=["claim_limit", "payload_byte_order", "payload_order", "payloads", "plan", "plan_sha256", )"
     R"("schema", "state_schema", "total_payload_bytes"])"},
    {dry, "e.header['schema'] = 'nimbrel-cm1.structural-zero-step/v2'", true, "",
     R"(top-level header.schema is "nimbrel-cm1.structural-zero-step/v2"; v1 requires )"
     R"("nimbrel-cm1.structural-zero-step/v1")"},
    {dry, "e.header['payload_byte_order'] = 'big'", true, "",
     R"(top-level header.payload_byte_order is "big"; v1 requires "little")"},
    {dry, "e.header['claim_limit'] = 1", true, "", "top-level header.claim_limit must be a string"},

    // The plan's identity and deferred families.
    {dry, "e.plan['status'] = 'x'", true, "",
     R"(state plan.status is "x"; v1 requires "structural-allocation-contract-only")"},
    {dry, "e.plan['authority_sha256'] = '0' * 64", true, "",
     R"(state plan.authority_sha256 is "{zeros}"; v1 requires "{authority}")"},
    {dry, "e.plan['config_sha256'] = 'A' * 64", true, "",
     "config_sha256 must be a lower-case 64-digit SHA-256 hex digest"},
    {dry, "e.plan['lane'] = 'product-lane'", true, "", R"(state-plan lane "product-lane" is not sealed)"},
    {dry, "e.plan['lane'] = 'product'", true, "",
     "grid dimensions 16x16x16 differ from the product v1 profile 120x120x40"},
    {dry, "e.plan['deferred_state_families'].pop()", true, "", "deferred_state_families has 3 rows; v1 requires 4"},
    {dry, "e.plan['deferred_state_families'][1]['gate'] = 'O-TESK'", true, "",
     R"(deferred state family packed-moisture.gate is "O-TESK"; v1 requires "O-TESK-WSM6")"},
    {dry, "e.plan['deferred_state_families'][2]['native_names'].append('tke')", true, "",
     "deferred state family sgs-tke.native_names has 8 entries; v1 requires 7"},
    {dry, "e.plan['deferred_state_families'][3]['native_names'][14] = 'acoustic-substep'", true, "",
     R"(deferred state family tendencies-boundary-history-and-clocks.native_names[14] is "acoustic-substep"; )"
     R"(v1 requires "acoustic_substep")"},
    {dry, "e.plan['deferred_state_families'][0]['native_names'][0] = 1", true, "",
     "deferred state family grid-metrics-and-base-state-values.native_names[0] must be a string"},

    // Grid.
    {dry, "e.plan['grid']['axis_order'] = 'xyz'", true, "", R"(grid.axis_order is "xyz"; v1 requires "zyx")"},
    {product, "e.plan['grid']['dimensions']['nz'] = 41", true, "",
     "grid dimensions 120x120x41 differ from the product v1 profile 120x120x40"},
    {dry, "e.plan['grid']['dimensions']['nx'] = 0", true, "", "grid dimensions.nx must be positive"},
    {dry, "e.plan['grid']['halo']['z'] = 2", true, "", "v1 halo is x=3,y=3,z=1; header has x=3,y=3,z=2"},
    {product, "e.plan['grid']['spacing_m'] = [1000, 1000, 500]", true, "", ""},
    {product, "e.plan['grid']['spacing_m'] = [1000, 1000, 0]", true, "",
     "spacing_m must be three finite positive JSON numbers"},
    {product, "e.plan['grid']['spacing_m'] = [1000, 1000, 500.5]", true, "",
     "grid spacing [1000.0, 1000.0, 500.5] differs from the product v1 profile [1000.0, 1000.0, 500.0]"},
    {dry, "e.plan['grid']['spacing_m'].pop()", true, "", "spacing_m must be three finite positive JSON numbers"},
    {dry, "e.plan['grid']['spacing_m'][1] = '1000'", true, "", "expected a JSON number"},
    {dry, "e.plan['grid']['coordinates'].pop()", true, "",
     "v1 grid coordinates must contain xh, xf, yh, and yf metadata"},
    {product, "e.plan['grid']['coordinates'][1]['count'] = 126", true, "",
     "coordinate xf.count is 126; v1 requires 127"},
    {product, "e.plan['grid']['coordinates'][1]['native_bounds']['upper'] = 123", true, "",
     "coordinate xf native bounds Bounds { lower: -2, upper: 123 } differ from Bounds { lower: -2, upper: 124 }"},
    {dry, "e.plan['grid']['coordinates'][2]['status'] = 'values'", true, "",
     R"(coordinate yh.status is "values"; v1 requires "allocation-only-values-deferred-to-O-GRID")"},
    {dry, "e.plan['grid']['stagger_geometry']['z-face']['allocation_native_bounds']['z']['upper'] += 1", true, "",
     "grid stagger_geometry.z-face allocation bounds differ from the fixed halo/stagger geometry"},

    // Field geometry.
    {dry, "e.plan['fields'][6]['geometry']['confirmed_interior_native_bounds']['x']['lower'] = 0", true, "",
     "field ppi geometry confirmed bounds differ from its physical staggered interior"},
    {dry, "e.plan['fields'][4]['geometry']['allocated_shape_zyx'][0] = 18", true, "",
     "field wa geometry allocated_shape_zyx [18, 22, 22] disagrees with z,y,x bounds [19, 22, 22]"},
    {product, "e.plan['fields'][0]['geometry']['confirmed_interior_slices_zyx'][2]['stop'] = 123", true, "",
     "field ua geometry zyx slice 2 is 3:123; expected 3:124"},
    {dry,
     "g = e.plan['fields'][8]['geometry']['allocation_native_bounds']['y']; g['lower'], g['upper'] = g['upper'], "
     "g['lower']",
     true, "", "native bounds 19..-2 are reversed"},
    {dry, "e.plan['fields'][2]['geometry']['stagger'] = 'x-face'", true, "",
     R"(field va geometry.stagger is "x-face"; v1 requires "y-face")"},

    // Fields.
    {dry, "e.plan['fields'].pop()", true, "", "state plan has 9 fields; v1 requires 10"},
    {dry, "f = e.plan['fields']; f[0], f[1] = f[1], f[0]", true, "", R"(field ua.name is "u3d"; v1 requires "ua")"},
    {dry, "e.plan['fields'][0]['itemsize'] = 8", true, "", "field ua.itemsize is 8; v1 requires 4"},
    {dry, "e.plan['fields'][8]['dtype'] = '<f8'", true, "", R"(field tha.dtype is "<f8"; v1 requires "<f4")"},
    {dry, "e.plan['fields'][7]['persistence'] = 'restart'", true, "",
     R"(field pp3d.persistence is "restart"; v1 requires "stage")"},
    {dry, "e.plan['fields'][6]['initialization']['confirmed_interior_word'] = '0x80000000'", true, "",
     R"(field ppi initialization.confirmed_interior_word is "0x80000000"; v1 requires "0x00000000")"},
    {dry, "e.plan['fields'][0]['nbytes'] = 1", true, "", "field ua nbytes is 1; <f4 zyx geometry requires 36432"},
    {dry, "e.plan['total_nbytes'] -= 4", true, "", "state-plan total_nbytes is 358684; field sum is 358688"},

    // Digests and the payload manifest.
    {dry, "e.header['plan_sha256'] = 'x'", false, "", "plan_sha256 must be a lower-case 64-digit SHA-256 hex digest"},
    {dry, "e.plan['config_sha256'] = '1' * 64", false, "",
     "plan_sha256 mismatch: header has {plan_declared}, computed {plan_computed}"},
    {dry, "e.header['total_payload_bytes'] += 1", false, "",
     "total_payload_bytes is 358689, but the envelope contains 358688 bytes"},
    {dry, "", true, "b.append(0)", "total_payload_bytes is 358688, but the envelope contains 358689 bytes"},
    {dry, "e.header['payloads'] = {}", true, "", "expected a JSON array"},
    {dry, "e.header['payloads'].pop()", true, "", "payload manifest has 9 rows; v1 requires 10"},
    {dry, "p = e.header['payloads']; p[0], p[1] = p[1], p[0]", true, "",
     R"(payload row 0 is "u3d"; fixed v1 order requires "ua")"},
    {dry, "e.header['payloads'][3]['extra'] = 0", true, "",
     R"(payload row keys differ: actual=["extra", "name", "nbytes", "offset", "sha256"], )"
     R"(expected=["name", "nbytes", "offset", "sha256"])"},
    {dry, "e.header['payloads'][0]['nbytes'] += 4", true, "", "payload ua has 36436 bytes; plan field declares 36432"},
    {dry, "e.header['payloads'][1]['offset'] += 4", true, "",
     "payload u3d offset is 36436; contiguous v1 offset is 36432"},
    {dry, "del e.words[9][-1:]", true, "", "payload th3d extends beyond the payload region"},
    {dry, "e.header['payloads'][2]['sha256'] = 'A' * 64", false, "",
     "payload va sha256 must be a lower-case 64-digit SHA-256 hex digest"},
    {dry, "e.words[3][0] = 0x7fc00001", false, "",
     "payload hash mismatch for v3d: header has {v3d_declared}, computed {v3d_computed}"},
    {dry, "e.words[9].append(0x7fc00000)", true, "", "payload manifest accounts for 358688 bytes, not 358692"},

    // Sentinel words, by bit pattern: -0.0 inside, another NaN outside, each run of a row.
    {dry, "e.set_word('ua', 1, 3, 3, 0x80000000)", true, "",
     "payload ua violates the structural sentinel policy at allocated z/y/x 1/3/3"},
    {dry, "e.set_word('th3d', 17, 21, 21, 0x7fc00001)", true, "",
     "payload th3d violates the structural sentinel policy at allocated z/y/x 17/21/21"},
    {dry, "e.set_word('ua', 16, 18, 19, 0x3f800000)", true, "",
     "payload ua violates the structural sentinel policy at allocated z/y/x 16/18/19"},
    {dry, "e.set_word('wa', 1, 3, 19, 0)", true, "",
     "payload wa violates the structural sentinel policy at allocated z/y/x 1/3/19"},
    {dry, "e.set_word('va', 5, 7, 2, 0)", true, "",
     "payload va violates the structural sentinel policy at allocated z/y/x 5/7/2"},
    {dry, "e.set_word('pp3d', 0, 0, 0, 0xffc00000); e.set_word('pp3d', 0, 0, 1, 0)", true, "",
     "payload pp3d violates the structural sentinel policy at allocated z/y/x 0/0/0"},
};

// Builds every mutant in one python process: the product envelope is 27 MB.
constexpr std::string_view mutant_writer = R"(
import hashlib, json, sys
sys.path.insert(0, sys.argv[1])
import structural_envelope_fixture as fx
rows, authority, out = json.load(open(sys.argv[2])), sys.argv[3], sys.argv[4]
bases = {}
for i, row in enumerate(rows):
    if row["lane"] not in bases:
        bases[row["lane"]] = fx.build(row["lane"], authority_sha256=authority)
    e = bases[row["lane"]].copy()
    exec(row["edit"], {"e": e, "fx": fx})
    if row["reseal"]:
        e.seal()
    b = bytearray(e.encode())
    exec(row["raw"], {"b": b})
    with open(f"{out}/{i}.cm1szs", "wb") as f:
        f.write(b)
    values = {"plan_declared": str(e.header.get("plan_sha256")),
              "plan_computed": hashlib.sha256(fx.canonical(e.header["plan"])).hexdigest()}
    payload = e.payload()
    rows_declared = e.header["payloads"] if isinstance(e.header["payloads"], list) else []
    for r in rows_declared:
        values[r["name"] + "_declared"] = r["sha256"]
        values[r["name"] + "_computed"] = hashlib.sha256(payload[r["offset"]:r["offset"] + r["nbytes"]]).hexdigest()
    with open(f"{out}/{i}.json", "w") as f:
        json.dump(values, f, sort_keys=True, separators=(",", ":"))
)";

// Replaces every {key} for each entry of values, in map order; for example {zeros} becomes 64 '0'
// characters and {v3d_declared} the digest the writer reported for that row.
std::string filled(std::string_view message, const std::map<std::string, std::string>& values) {
    std::string text(message);
    for (const auto& [key, value] : values) {
        const std::string placeholder = "{" + key + "}";
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
            text.replace(at, placeholder.size(), value);
            // The search resumes after the inserted text, so a value containing its own
            // placeholder cannot make this loop run forever.
            at += value.size();
        }
    }
    return text;
}

// Builds the JSON rows from the table, writes them and the writer script into the temporary
// folder, runs python once for all mutants, then checks each mutant in table order.
TEST(StructuralEnvelopeMutations, EachCheckRefusesItsMutationWithItsMessage) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    JsonValue rows = json_array();
    for (const Mutation& m : mutations) {
        JsonValue row = json_object();
        json_object_add(row, "lane", json_string(std::string(m.lane)));
        json_object_add(row, "edit", json_string(std::string(m.edit)));
        json_object_add(row, "reseal", json_bool(m.reseal));
        json_object_add(row, "raw", json_string(std::string(m.raw)));
        rows.elements.push_back(std::move(row));
    }
    // The writer names its outputs by row index, so i.cm1szs and i.json belong to mutations[i].
    write_file_bytes(temp / "rows.json", json_to_canonical_string(rows));
    write_file_bytes(temp / "writer.py", mutant_writer);
    // Arguments in the order the script reads sys.argv: the fixture module's folder for its
    // import, the rows file, the sealed authority pin, and the output folder.
    const ProgramRun writer =
        run_python({(temp / "writer.py").string(), structural_fixture_script().parent_path().string(),
                    (temp / "rows.json").string(), std::string(deployment_pins::sarnet_sealed_authority_sha256),
                    temp.path.string()});
    // Without a clean writer run there are no mutants to read; stop and show its stderr.
    ASSERT_EQ(writer.exit_status, 0) << writer.err;

    for (std::size_t i = 0; i < std::size(mutations); ++i) {
        const Mutation& m = mutations[i];
        // The trace names the lane and both edits, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(std::string(m.lane) + ": " + std::string(m.edit) + std::string(m.raw));
        // The digests the writer computed for this mutant, keyed plan_declared, plan_computed, and
        // name_declared / name_computed for each declared payload row.
        const Result<JsonValue> reported = parse_canonical_json(read_file_bytes(temp / (std::to_string(i) + ".json")));
        ASSERT_TRUE(reported.has_value()) << reported.error();
        // authority and zeros are not reported by the writer, so they are seeded here; keys the
        // writer reports are added after and would take their place.
        std::map<std::string, std::string> values{
            {"authority", std::string(deployment_pins::sarnet_sealed_authority_sha256)}, {"zeros", std::string(64, '0')}};
        for (const JsonMember& member : reported->members) values[member.key] = member.value.text;

        // A file that decodes is still held to the reconstruction proof, and a proof failure
        // replaces the result, so exactly one error is compared per row.
        Result<StructuralEnvelope> envelope = read_structural_envelope_file((temp / (std::to_string(i) + ".cm1szs")).string());
        if (envelope) {
            const Result<void> reconstructed = check_canonical_reconstruction(*envelope);
            if (!reconstructed) envelope = fail(reconstructed.error());
        }
        // Only the product row that keeps spacing [1000, 1000, 500] has an empty message:
        // rewriting the spacing with integers must still be accepted.
        if (m.message.empty()) {
            EXPECT_TRUE(envelope.has_value()) << envelope.error();
        } else {
            // Asserted, not expected, so error() is never read from an envelope that decoded.
            ASSERT_FALSE(envelope.has_value());
            EXPECT_EQ(envelope.error(), filled(m.message, values));
        }
    }
}

// Checks a valid dry-dycore envelope end to end: the artifact digest is the file's SHA-256, the
// encoding reproduces the file, each row digest matches its slice, the summary is canonical JSON,
// and the reconstruction proof passes.
TEST(StructuralEnvelope, DecodesReencodesAndSummarizesItsOwnBytes) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    ASSERT_TRUE(write_fixture_envelope("dry-dycore", temp / "dry.cm1szs"));
    const std::string file = read_file_bytes(temp / "dry.cm1szs");
    const Result<StructuralEnvelope> envelope = decode_structural_envelope(LargeBytes(file));
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    EXPECT_EQ(envelope->artifact_sha256, sha256_hex(file));
    EXPECT_EQ(encode_structural_envelope(*envelope), file);
    ASSERT_EQ(envelope->rows.size(), 10u);
    // Row offsets count from the payload region, so a row's file position adds the 16-byte prefix
    // and the header length to its offset.
    const std::uint64_t payload_start = structural_prefix_nbytes + envelope->header_nbytes;
    for (const PayloadRow& row : envelope->rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.sha256, sha256_hex(std::string_view(file).substr(payload_start + row.offset, row.nbytes)));
    }
    const std::string summary = structural_summary_json(*envelope);
    const Result<JsonValue> parsed = parse_canonical_json(summary);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Parsing and re-serializing must give back the same text, which holds only when the summary
    // is already canonical.
    EXPECT_EQ(json_to_canonical_string(*parsed), summary);
    EXPECT_TRUE(check_canonical_reconstruction(*envelope).has_value());
}

// The reconstruction proof and the roundtrip guard must see an envelope whose encoding is
// not its file, however it came to be.
TEST(StructuralEnvelope, ReconstructionRefusesAnEnvelopeThatIsNotItsFile) {
    // Every damage below must be caught both by the reconstruction proof and by the round-trip
    // guard, with no output file left behind.
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    ASSERT_TRUE(write_fixture_envelope("dry-dycore", temp / "dry.cm1szs"));
    const Result<StructuralEnvelope> decoded = decode_structural_envelope(LargeBytes(read_file_bytes(temp / "dry.cm1szs")));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Each damage makes the encoding differ from file_bytes in its own way: one trailing byte, one
    // row fewer, two rows of unequal size out of order, a row whose bytes come back empty because
    // it lies outside the file, and a header length one short.
    const struct {
        std::string_view what;
        void (*damage)(StructuralEnvelope&);
    } damages[] = {
        {"a byte past the rows", [](StructuralEnvelope& e) { e.file_bytes.push_back('\0'); }},
        {"a row dropped", [](StructuralEnvelope& e) { e.rows.pop_back(); }},
        {"rows of two sizes swapped", [](StructuralEnvelope& e) { std::swap(e.rows[0], e.rows[4]); }},
        {"a row outside the file", [](StructuralEnvelope& e) { e.rows[9].offset += 1u << 20; }},
        {"header length", [](StructuralEnvelope& e) { e.header_nbytes -= 1; }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // A fresh copy for each damage, so damages never add up.
        StructuralEnvelope envelope = *decoded;
        d.damage(envelope);
        const Result<void> reconstructed = check_canonical_reconstruction(envelope);
        ASSERT_FALSE(reconstructed.has_value());
        // One message for every damage: the proof compares the whole encoding with the file, not
        // which part differs.
        EXPECT_EQ(reconstructed.error(), "canonical reconstruction is not byte-exact");
        // The guard must refuse before anything is written, so the path is checked to be absent
        // afterwards.
        const Result<void> roundtrip = roundtrip_structural_envelope(envelope, (temp / "never.cm1szs").string());
        ASSERT_FALSE(roundtrip.has_value());
        EXPECT_EQ(roundtrip.error(), "internal round-trip changed the artifact SHA-256");
        EXPECT_FALSE(std::filesystem::exists(temp / "never.cm1szs"));
    }
}

// An oversize buffer whose bytes are not a valid envelope either must still get the size message,
// so the cap is proved to run before the magic or header checks.
TEST(StructuralEnvelope, DecoderCapsTheSizeBeforeAnythingElse) {
    // One byte over structural_envelope_max_nbytes, 67,174,416.
    const Result<StructuralEnvelope> oversize = decode_structural_envelope(LargeBytes(67'174'417, '\0'));
    ASSERT_FALSE(oversize.has_value());
    EXPECT_EQ(oversize.error(), "structural zero-step envelope exceeds the 67174416-byte v1 size limit");
}

}  // namespace
