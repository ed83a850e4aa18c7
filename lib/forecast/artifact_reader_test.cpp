/*
 * Tests the forecast artifact reader's entry points against encoded fixtures and tampered copies:
 * read_forecast_artifact in its checkpoint form (path and pinned contract digest) and its
 * kind-generic form (path, kind and digest), decode_forecast_artifact, peek_forecast_contract,
 * realign_artifact_bytes and read_and_verify_artifact. The helpers treat an artifact as an 8-byte
 * magic, an 8-byte little-endian header length, a canonical JSON header and a payload. A test can
 * split a file, edit the parsed header and join it again with a matching length field. A table of
 * tampers pairs each edit with the exact refusal each reader form must give. Other tests cover
 * file-system refusals, aligned word views at every payload offset, and files that change while
 * worker threads hash them.
 */
#include "forecast/artifact_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "forecast/artifact_encoder.h"
#include "forecast/artifact_reader_internal.h"
#include "forecast/forecast_test_fixture.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// An artifact taken apart, so a test can change one thing and put it back together with
// a consistent header length.
struct Parts {
    // The first 8 bytes. The header length field is not kept because join recomputes it from the
    // header's canonical text.
    std::string magic;
    JsonValue header;
    std::string payload;
};

// Reads bytes 8 to 15 as a little-endian length, then cuts the header at offset 16 and takes the
// rest as payload. For example, a length of 300 gives header bytes 16 to 315 and a payload from
// byte 316. The input must be at least 16 bytes long and its header must parse, because the parse
// result is used directly.
Parts split(const std::string& bytes) {
    std::uint64_t header_nbytes = 0;
    for (int i = 0; i < 8; ++i)
        header_nbytes |= std::uint64_t{static_cast<std::uint8_t>(bytes[8 + i])} << (8 * i);
    return {bytes.substr(0, 8), *parse_canonical_json(bytes.substr(16, header_nbytes)),
            bytes.substr(16 + header_nbytes)};
}

// Writes n as 8 little-endian bytes, the inverse of the loop in split. For example, 1048577
// (0x100001) becomes 01 00 10 00 00 00 00 00.
std::string length_field(std::uint64_t n) {
    std::string field(8, '\0');
    for (int i = 0; i < 8; ++i)
        field[i] = static_cast<char>(n >> (8 * i));
    return field;
}

// Re-serialises the header canonically and derives the length field from that text. Any header
// edit therefore keeps the envelope consistent, and the payload bytes, with their digest, stay as
// they were.
std::string join(const Parts& parts) {
    const std::string header = json_to_canonical_string(parts.header);
    return parts.magic + length_field(header.size()) + header + parts.payload;
}

// Finds a member by linear search. A missing key is recorded as a non-fatal failure, and the
// object itself is returned so the caller still holds a valid reference and the test can go on.
JsonValue& member(JsonValue& object, std::string_view key) {
    for (JsonMember& m : object.members) {
        if (m.key == key) return m.value;
    }
    ADD_FAILURE() << "no member " << key;
    return object;
}

// Rewrites the header and keeps it self-consistent where a test wants to reach a later
// check: the contract digest follows the contract text.
std::string with_header(const std::string& bytes, const std::function<void(JsonValue&)>& change,
                        bool reseal_contract = false) {
    Parts parts = split(bytes);
    change(parts.header);
    // Resealing recomputes contract_sha256 from the edited contract. The header digest check then
    // passes, and the reader goes on to compare against the independently pinned digest.
    if (reseal_contract) {
        member(parts.header, "contract_sha256") =
            json_string(sha256_hex(json_to_canonical_string(member(parts.header, "contract"))));
    }
    return join(parts);
}

// Values an expected message may need: the tampered file's path, the pinned contract digest, and
// the digest and size of the untampered payload.
struct Context {
    std::string path, contract_sha256, payload_sha256;
    std::uint64_t payload_nbytes = 0;
};

// checkpoint_message is what the path-and-digest form must return. generic_message is for the form
// that also takes an ArtifactKind.
struct Tamper {
    std::string what;
    std::function<std::string(const std::string&)> change;
    std::function<std::string(const Context&)> checkpoint_message;
    std::function<std::string(const Context&)> generic_message;  // null: the same as the checkpoint profile's
};

// Wraps a message that depends on no context value.
std::function<std::string(const Context&)> text(std::string message) {
    return [message](const Context&) { return message; };
}

std::vector<Tamper> tampers() {
    return {
        {"magic",
         [](std::string b) {
             // Byte 3 lies inside the 8-byte magic, so the file no longer names its kind.
             b[3] = 'X';
             return b;
         },
         [](const Context& c) { return c.path + " magic does not identify a forecast-checkpoint artifact"; }, nullptr},
        {"header length over the limit",
         [](std::string b) { return b.substr(0, 8) + length_field(1048577) + b.substr(16); },
         text("forecast header length 1048577 exceeds 1048576"), nullptr},
        {"header length past the file",
         [](std::string b) { return b.substr(0, 8) + length_field(b.size() - 15) + b.substr(16); },
         text("forecast header length extends past the artifact"), nullptr},
        {"blank in the header",
         [](std::string b) {
             Parts p = split(b);
             // A leading blank keeps the JSON valid but not canonical. The length is recomputed
             // here by hand, because join would drop the blank.
             const std::string header = " " + json_to_canonical_string(p.header);
             return p.magic + length_field(header.size()) + header + p.payload;
         },
         text("forecast header is not canonical sorted-key compact UTF-8 JSON"), nullptr},
        {"sixteenth key",
         [](std::string b) { return with_header(b, [](JsonValue& h) { json_object_add(h, "zzz", json_null()); }); },
         text("forecast header keys are [\"arrays\", \"authority_sha256\", \"capability\", \"claim_limit\", \"clock\", "
              "\"component_blobs\", \"contract\", \"contract_sha256\", \"live_state_wiring\", \"payload_nbytes\", "
              "\"payload_order\", \"payload_sha256\", \"representation\", \"scheduler_scalars\", \"schema\", \"zzz\"]; "
              "expected exactly [\"arrays\", \"authority_sha256\", \"capability\", \"claim_limit\", \"clock\", "
              "\"component_blobs\", \"contract\", \"contract_sha256\", \"live_state_wiring\", \"payload_nbytes\", "
              "\"payload_order\", \"payload_sha256\", \"representation\", \"scheduler_scalars\", \"schema\"]"),
         nullptr},
        {"schema of another version",
         [](std::string b) {
             return with_header(b, [](JsonValue& h) {
                 member(h, "schema") = json_string("nimbrel-cm1.forecast-checkpoint/generic-v2");
             });
         },
         text("forecast header.schema is \"nimbrel-cm1.forecast-checkpoint/generic-v2\"; expected "
              "\"nimbrel-cm1.forecast-checkpoint/generic-v1\""),
         nullptr},
        {"authority",
         [](std::string b) {
             // Replaces the authority digest with a well-formed 64-character value. The expected
             // text names the digest that forecast_authority_sha256() returns.
             return with_header(
                 b, [](JsonValue& h) { member(h, "authority_sha256") = json_string(std::string(64, '0')); });
         },
         text("forecast header.authority_sha256 is \"" + std::string(64, '0') + "\"; expected \"" +
              std::string(forecast_authority_sha256()) + "\""),
         nullptr},
        {"contract key",
         [](std::string b) {
             // Adds a key to the embedded contract without resealing. The expected refusal
             // concerns the contract's keys, not its digest, so the key check comes first.
             return with_header(b, [](JsonValue& h) { json_object_add(member(h, "contract"), "x", json_null()); });
         },
         [](const Context&) {
             return std::string(
                 "forecast contract keys are [\"array_specs\", \"component_blob_specs\", \"config_sha256\", "
                 "\"execution_identity_sha256\", \"profile_id\", \"scheduler_scalar_specs\", \"x\"]; expected exactly "
                 "[\"array_specs\", \"component_blob_specs\", \"config_sha256\", \"execution_identity_sha256\", "
                 "\"profile_id\", \"scheduler_scalar_specs\"]");
         },
         nullptr},
        {"contract digest not the embedded one",
         [](std::string b) {
             // The contract itself is unchanged, so the expected digest in the message is the
             // pinned one, which equals the embedded contract's digest.
             return with_header(b,
                                [](JsonValue& h) { member(h, "contract_sha256") = json_string(std::string(64, 'a')); });
         },
         [](const Context& c) {
             return "forecast header.contract_sha256 is \"" + std::string(64, 'a') + "\"; expected \"" +
                    c.contract_sha256 + "\"";
         },
         nullptr},
        {"contract not the pinned one",
         [](std::string b) {
             // Resealed, so the header agrees with itself. Only the comparison against the
             // caller's pin can refuse it.
             return with_header(
                 b, [](JsonValue& h) { member(member(h, "contract"), "profile_id") = json_string("other"); }, true);
         },
         [](const Context& c) {
             // The message names the digest of the contract as it lies in the tampered file, so it
             // is recomputed from that file.
             Parts p = split(read_file_bytes(c.path));
             return "forecast artifact contract SHA-256 is " +
                    sha256_hex(json_to_canonical_string(member(p.header, "contract"))) + "; independently expected " +
                    c.contract_sha256;
         },
         nullptr},
        {"bad clock",
         [](std::string b) {
             // These bits give 0.0, which breaks the finite-and-positive rule. The generic form
             // prefixes the failing field's path.
             return with_header(
                 b, [](JsonValue& h) { member(member(h, "clock"), "dt_f64_bits") = json_string("0000000000000000"); });
         },
         text("forecast dt must be finite and positive; got 0.0"),
         text("forecast header.clock: forecast dt must be finite and positive; got 0.0")},
        {"scalar missing",
         [](std::string b) {
             // Drops the last of the contract's 4 scheduler scalars.
             return with_header(b, [](JsonValue& h) { member(h, "scheduler_scalars").elements.pop_back(); });
         },
         text("forecast artifact has 3 scheduler scalars; contract requires 4"),
         text("forecast header.scheduler_scalars: forecast artifact has 3 scheduler scalars; contract requires 4")},
        {"declared payload one too large",
         [](std::string b) {
             // The payload is untouched, so the size the reader measures is the original; only the
             // declared size grows by one.
             return with_header(b, [](JsonValue& h) {
                 member(h, "payload_nbytes") = json_u64(*json_as_u64(member(h, "payload_nbytes")) + 1);
             });
         },
         [](const Context& c) {
             return "forecast payload has " + std::to_string(c.payload_nbytes) + " bytes; header declares " +
                    std::to_string(c.payload_nbytes + 1);
         },
         nullptr},
        {"appended byte", [](std::string b) { return b + "x"; },
         [](const Context& c) {
             return "forecast payload has " + std::to_string(c.payload_nbytes + 1) + " bytes; header declares " +
                    std::to_string(c.payload_nbytes);
         },
         nullptr},
        {"truncated",
         [](std::string b) {
             // Removes the payload's last byte, so the measured size is one below the declared
             // one.
             b.pop_back();
             return b;
         },
         [](const Context& c) {
             return "forecast payload has " + std::to_string(c.payload_nbytes - 1) + " bytes; header declares " +
                    std::to_string(c.payload_nbytes);
         },
         nullptr},
        {"corrupted array byte",
         [](std::string b) {
             // Flips the low bit of a payload byte that, per the generic message, lies in the
             // second array, th, at payload bytes 4 to 19. The two forms differ here: the
             // checkpoint form reports the whole-payload digest, while the generic form reports
             // the per-array digest first.
             b[b.size() - 40] ^= 1;
             return b;
         },
         [](const Context& c) {
             return "forecast header.payload_sha256 is \"" + c.payload_sha256 + "\"; expected \"" +
                    sha256_hex(split(read_file_bytes(c.path)).payload) + "\"";
         },
         [](const Context& c) {
             Parts p = split(read_file_bytes(c.path));
             // The recorded digest of arrays[1] is still the original; the expected value is the
             // digest of its corrupted 16 bytes.
             const std::string found(*require_string_field(member(p.header, "arrays").elements[1], "sha256", ""));
             return "forecast array header.sha256 is \"" + found + "\"; expected \"" +
                    sha256_hex(p.payload.substr(4, 16)) + "\"";
         }},
        {"trailing bytes",
         [](std::string b) {
             // Appends a byte and updates both payload_nbytes and payload_sha256, so the size and
             // digest checks pass. The only remaining fault is one byte after the last contracted
             // carrier.
             Parts p = split(b);
             p.payload += "x";
             member(p.header, "payload_nbytes") = json_u64(p.payload.size());
             member(p.header, "payload_sha256") = json_string(sha256_hex(p.payload));
             return join(p);
         },
         text("forecast payload has 1 trailing bytes after the contracted arrays and component blobs"), nullptr},
        {"offset gap",
         [](std::string b) {
             // The first array ends at payload byte 4, so a th offset of 5 leaves a one-byte gap.
             return with_header(b,
                                [](JsonValue& h) { member(member(h, "arrays").elements[1], "offset") = json_u64(5); });
         },
         text("forecast array th offset is 5; expected contiguous 4"), nullptr},
        {"payload order",
         [](std::string b) {
             return with_header(b, [](JsonValue& h) {
                 // Swapping entries 2 and 3 puts component:empty ahead of array:u3d. The expected
                 // order lists arrays by name first, then components.
                 std::swap(member(h, "payload_order").elements[2], member(h, "payload_order").elements[3]);
             });
         },
         text("forecast payload order is [\"array:qv.a-b_c\", \"array:th\", \"component:empty\", \"array:u3d\", "
              "\"component:zeta\"]; expected [\"array:qv.a-b_c\", \"array:th\", \"array:u3d\", \"component:empty\", "
              "\"component:zeta\"]"),
         nullptr},
        {"15-byte file", [](std::string b) { return b.substr(0, 15); },
         [](const Context& c) { return c.path + " is too short for a forecast-checkpoint envelope"; }, nullptr},
    };
}

// Each tamper is written to its own file, t0, t1 and so on, and read through both forms. A null
// generic_message means both forms must give the same text.
TEST(ReadForecastArtifact, RefusesEachTamperInItsProfilesOrder) {
    const TempDir dir;
    const std::string original = encoded_fixture(ArtifactKind::checkpoint);
    const Parts parts = split(original);
    Context context;
    // Context values come from the untampered fixture, so messages can name what the reader should
    // have found.
    context.contract_sha256 = forecast_contract_sha256(oracle_fixture().contract);
    context.payload_sha256 = sha256_hex(parts.payload);
    context.payload_nbytes = parts.payload.size();
    int n = 0;
    for (const Tamper& t : tampers()) {
        SCOPED_TRACE(t.what);
        context.path = (dir / ("t" + std::to_string(n++))).string();
        const std::string changed = t.change(original);
        write_file_bytes(context.path, changed);
        const std::string expected = t.checkpoint_message(context);
        // Falls back to the checkpoint text when the tamper records no generic-specific message.
        const std::string generic_expected = t.generic_message ? t.generic_message(context) : expected;
        const Result<ForecastArtifact> checkpoint = read_forecast_artifact(context.path, context.contract_sha256);
        ASSERT_FALSE(checkpoint.has_value());
        EXPECT_EQ(checkpoint.error(), expected);
        const Result<ForecastArtifact> generic =
            read_forecast_artifact(context.path, ArtifactKind::checkpoint, context.contract_sha256);
        ASSERT_FALSE(generic.has_value());
        EXPECT_EQ(generic.error(), generic_expected);
    }
}

// Skipped without Python. The Python writer produces a checkpoint, a history artifact and
// facts.json, and the reader must recompute the same artifact, header, payload, arena and
// per-carrier digests.
TEST(ReadForecastArtifact, AcceptsThePythonWritersArtifactsAndRecomputesItsDigests) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    run_python_writer(dir.path);
    const JsonValue facts = *parse_canonical_json(read_file_bytes(dir / "facts.json"));
    const FixtureFrame fixture = oracle_fixture();
    for (const auto& [kind, file, key] : {std::tuple{ArtifactKind::checkpoint, "fixture.cm1fcp", "checkpoint"},
                                          std::tuple{ArtifactKind::history, "fixture.cm1fhs", "history"}}) {
        SCOPED_TRACE(file);
        // Each kind's facts sit under its own key in facts.json.
        const JsonValue& expected = **json_require_key(facts, key);
        const auto fact = [&](std::string_view name) {
            return std::string(*require_string_field(expected, name, key));
        };
        const std::string path = (dir / file).string();
        Result<ForecastArtifact> generic = read_forecast_artifact(path, kind, fact("contract_sha256"));
        ASSERT_TRUE(generic.has_value()) << generic.error();
        EXPECT_EQ(generic->facts.artifact_sha256, fact("artifact_sha256"));
        EXPECT_EQ(generic->facts.header_sha256, fact("header_sha256"));
        EXPECT_EQ(generic->facts.payload_sha256, fact("payload_sha256"));
        EXPECT_EQ(generic->arena_sha256, fact("arena_sha256"));
        EXPECT_EQ(generic->facts.artifact_nbytes, *require_u64_field(expected, "artifact_nbytes", key));
        std::vector<std::string> array_sha256s, blob_sha256s;
        for (const JsonValue& d : (**json_require_key(expected, "array_sha256s")).elements)
            array_sha256s.push_back(d.text);
        for (const JsonValue& d : (**json_require_key(expected, "blob_sha256s")).elements)
            blob_sha256s.push_back(d.text);
        EXPECT_EQ(generic->array_sha256s, array_sha256s);
        EXPECT_EQ(generic->blob_sha256s, blob_sha256s);
        EXPECT_EQ(generic->facts.kind, kind);
        // The result keeps the file once and its carriers view it, every array's words on a
        // 4-byte boundary.
        EXPECT_EQ(generic->file_bytes.nbytes, generic->facts.artifact_nbytes);
        // Words come back bit for bit: NaN payloads, -0 and infinities included.
        ASSERT_EQ(generic->arrays.size(), 3u);
        // The reader's third array is u3d, while the fixture lists it first, so positions here
        // follow the file, not the fixture.
        EXPECT_EQ(generic->arrays[2].name, "u3d");
        EXPECT_EQ(std::vector<std::uint32_t>(generic->arrays[2].words.begin(), generic->arrays[2].words.end()),
                  fixture.frame.arrays[0].words);
        EXPECT_EQ(generic->component_blobs[1].bytes, fixture.frame.component_blobs[0].bytes);
        EXPECT_EQ(scalar_as_i64(generic->scheduler_scalars[2].value), -5);
        EXPECT_TRUE(forecast_contract_eq(generic->contract, fixture.contract));
        // The checkpoint-only form takes no kind, so it is exercised only for the checkpoint file.
        if (kind == ArtifactKind::checkpoint) {
            Result<ForecastArtifact> checkpoint = read_forecast_artifact(path, fact("contract_sha256"));
            ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error();
            EXPECT_EQ(checkpoint->facts.artifact_sha256, fact("artifact_sha256"));
            EXPECT_EQ(checkpoint->file_bytes.nbytes, checkpoint->facts.artifact_nbytes);
        }
    }
}

TEST(ReadForecastArtifact, RefusesFilesBeforeTheirContent) {
    const TempDir dir;
    const std::string contract_sha256 = forecast_contract_sha256(oracle_fixture().contract);
    const std::string d = dir.path.string();
    // The history file is well formed but is later read as a checkpoint, and the valid checkpoint
    // is read as history, so only the magic differs.
    write_file_bytes(dir / "valid.cm1fcp", encoded_fixture(ArtifactKind::checkpoint));
    write_file_bytes(dir / "history.cm1fhs", encoded_fixture(ArtifactKind::history));
    fs::create_symlink(dir / "valid.cm1fcp", dir / "link.cm1fcp");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A header length of 0 passes every size check, and only the empty header text fails, as JSON.
    write_file_bytes(dir / "empty-header", std::string("CM1FCP1\0", 8) + length_field(0));
    // Sparse files: only the prefix is written; the size does the rest.
    const auto sparse = [&](std::string name, std::uint64_t size) {
        write_file_bytes(dir / name, std::string("CM1FCP1\0", 8) + length_field(0));
        fs::resize_file(dir / name, size);
    };
    // The maximum, 17180917776, equals 16 envelope bytes plus the 1048576-byte header cap plus the
    // 17179869184-byte payload ceiling, so this file is one byte over.
    sparse("past-cap", 17180917777ULL);
    // With a zero-length header the payload is 17179869201 - 16 = 17179869185 bytes, one over the
    // ceiling, and it is refused before any header bytes are read.
    sparse("past-ceiling", 17179869201ULL);
    struct Case {
        std::string path, expected_sha256, message;
        ArtifactKind kind = ArtifactKind::checkpoint;
    };
    const Case cases[] = {
        {d + "/valid.cm1fcp", std::string(64, 'A'),
         "expected forecast contract SHA-256 must be exactly 64 lowercase hexadecimal characters"},
        {d + "/missing", contract_sha256,
         "cannot inspect forecast artifact " + d + "/missing: No such file or directory (os error 2)"},
        {d + "/link.cm1fcp", contract_sha256,
         "forecast artifact " + d + "/link.cm1fcp is not a regular non-symlink file"},
        {d + "/folder", contract_sha256, "forecast artifact " + d + "/folder is not a regular non-symlink file"},
        {d + "/fifo", contract_sha256, "forecast artifact " + d + "/fifo is not a regular non-symlink file"},
        {d + "/past-cap", contract_sha256, "forecast artifact has 17180917777 bytes; maximum is 17180917776"},
        {d + "/past-ceiling", contract_sha256,
         "forecast payload of 17179869185 bytes exceeds the 17179869184-byte host admission ceiling; reading it would "
         "allocate the artifact plus one float32 copy of every carrier, and an unbounded payload aborts the reader on "
         "allocation instead of being refused by name"},
        {d + "/history.cm1fhs", contract_sha256,
         d + "/history.cm1fhs magic does not identify a forecast-checkpoint artifact"},
        {d + "/valid.cm1fcp", contract_sha256, d + "/valid.cm1fcp magic does not identify a forecast-history artifact",
         ArtifactKind::history},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<ForecastArtifact> generic = read_forecast_artifact(c.path, c.kind, c.expected_sha256);
        ASSERT_FALSE(generic.has_value());
        EXPECT_EQ(generic.error(), c.message);
        // The checkpoint-only form cannot request history, so history-kind cases are checked only
        // through the generic form.
        if (c.kind != ArtifactKind::checkpoint) continue;
        const Result<ForecastArtifact> checkpoint = read_forecast_artifact(c.path, c.expected_sha256);
        ASSERT_FALSE(checkpoint.has_value());
        EXPECT_EQ(checkpoint.error(), c.message);
    }
    // A /proc file is regular with size 0 yet has content: it stands for a file that grew
    // after its size was taken. The extra bytes are counted, never stored.
    const Result<ForecastArtifact> grown = read_forecast_artifact("/proc/self/status", contract_sha256);
    ASSERT_FALSE(grown.has_value());
    EXPECT_TRUE(grown.error().starts_with("forecast artifact size changed while reading: expected 0, read "))
        << grown.error();
    // The same prefix as the sparse files, but small, so it passes the size checks and fails when
    // the header is parsed.
    const Result<ForecastArtifact> empty_header = read_forecast_artifact(d + "/empty-header", contract_sha256);
    ASSERT_FALSE(empty_header.has_value());
    EXPECT_TRUE(empty_header.error().starts_with("forecast header JSON is invalid: ")) << empty_header.error();
}

TEST(DecodeForecastArtifact, RequiresTheCallersContract) {
    const std::string bytes = encoded_fixture(ArtifactKind::history);
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Peeking needs no pin; it returns the embedded contract and its digest, here equal to the
    // fixture contract's.
    const Result<PeekedForecastContract> peeked = peek_forecast_contract(view, ArtifactKind::history, "h");
    ASSERT_TRUE(peeked.has_value()) << peeked.error();
    EXPECT_EQ(peeked->contract_sha256, forecast_contract_sha256(oracle_fixture().contract));
    ForecastContract other = peeked->contract;
    other.profile_id = "other";
    // Decoding compares the artifact's contract with the caller's contract, and the message names
    // the required digest.
    const Result<ForecastArtifact> decoded = decode_forecast_artifact(view, ArtifactKind::history, "h", other);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(),
              "forecast artifact contract does not match required contract " + forecast_contract_sha256(other));
    // The same bytes decode once the caller supplies the peeked contract.
    EXPECT_TRUE(decode_forecast_artifact(view, ArtifactKind::history, "h", peeked->contract).has_value());

    // Every spec valid, but listed out of name order: the text cannot be what the
    // contract writes, so its digest is not reproduced.
    const std::string reordered = with_header(
        bytes,
        [](JsonValue& h) {
            std::vector<JsonValue>& specs = member(member(h, "contract"), "array_specs").elements;
            // Swaps the first and third array specs, then reseals so the embedded digest matches
            // the swapped text.
            std::swap(specs[0], specs[2]);
        },
        true);
    const std::span<const std::uint8_t> reordered_view(reinterpret_cast<const std::uint8_t*>(reordered.data()),
                                                       reordered.size());
    const Result<PeekedForecastContract> unreproduced =
        peek_forecast_contract(reordered_view, ArtifactKind::history, "h");
    ASSERT_FALSE(unreproduced.has_value());
    EXPECT_EQ(unreproduced.error(), "parsed forecast contract does not reproduce its embedded canonical SHA-256");
}

}  // namespace

namespace {

// True when the address is a multiple of 4, the size of a word.
bool is_word_aligned(const void* data) { return reinterpret_cast<std::uintptr_t>(data) % 4 == 0; }

// The carriers are views of the payload's words, wherever the header leaves the payload.
void expect_fixture_carriers(const ForecastArtifact& artifact, const FixtureFrame& fixture) {
    ASSERT_EQ(artifact.arrays.size(), fixture.frame.arrays.size());
    for (const ArrayCarrier& carrier : artifact.arrays) {
        SCOPED_TRACE(carrier.name);
        EXPECT_TRUE(is_word_aligned(carrier.words.data()));
        const auto same_name = [&](const ArrayValues& values) { return values.name == carrier.name; };
        const ArrayValues& expected = *std::ranges::find_if(fixture.frame.arrays, same_name);
        EXPECT_EQ(std::vector<std::uint32_t>(carrier.words.begin(), carrier.words.end()), expected.words);
    }
    EXPECT_EQ(artifact.component_blobs[1].bytes, fixture.frame.component_blobs[0].bytes);
}

// Each pad value adds that many bytes to the header, so 16 + header_nbytes takes each residue mod
// 4 once. All three entry points must still give word-aligned views with the fixture's values.
TEST(ReadForecastArtifact, ViewsAlignedWordsAtEveryPayloadOffset) {
    const TempDir dir;
    std::set<std::uint64_t> payload_offsets_mod_4;
    for (int pad = 0; pad < 4; ++pad) {
        SCOPED_TRACE(pad);
        FixtureFrame fixture = oracle_fixture();
        // A longer profile id lengthens the header's canonical text by as many bytes.
        fixture.contract.profile_id += std::string(pad, 'x');
        const auto encoded =
            encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::checkpoint);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        // The closing check needs all four residues here, so this set proves every payload
        // alignment was tried.
        payload_offsets_mod_4.insert((16 + encoded->header_nbytes) % 4);
        const std::string bytes = file_bytes_of(*encoded);
        const std::string path = (dir / ("p" + std::to_string(pad))).string();
        write_file_bytes(path, bytes);
        const std::string& contract_sha256 = encoded->facts.contract_sha256;
        const Result<ForecastArtifact> checkpoint = read_forecast_artifact(path, contract_sha256);
        ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error();
        expect_fixture_carriers(*checkpoint, fixture);
        const Result<ForecastArtifact> generic =
            read_forecast_artifact(path, ArtifactKind::checkpoint, contract_sha256);
        ASSERT_TRUE(generic.has_value()) << generic.error();
        expect_fixture_carriers(*generic, fixture);
        EXPECT_EQ(generic->array_sha256s, checkpoint->array_sha256s);
        // The artifact digest covers the file's bytes exactly as written.
        EXPECT_EQ(generic->facts.artifact_sha256, sha256_hex(bytes));
        // Bytes in memory at an odd address: the decoder's own copy is aligned.
        const std::string shifted = "x" + bytes;
        // The view starts one byte into the string, so the decoder gets bytes at an odd address
        // and must align its own copy.
        const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(shifted.data()) + 1,
                                                 bytes.size());
        const Result<ForecastArtifact> decoded =
            decode_forecast_artifact(view, ArtifactKind::checkpoint, path, fixture.contract);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        expect_fixture_carriers(*decoded, fixture);
        EXPECT_EQ(decoded->array_sha256s, checkpoint->array_sha256s);
    }
    EXPECT_EQ(payload_offsets_mod_4.size(), 4u);
}

// For every pair of aligned offsets, the buffer is allocated with one offset aligned and realigned
// to the other. All 251 bytes must keep their values through the move.
TEST(RealignArtifactBytes, MovesTheBytesSoTheGivenOffsetIsAligned) {
    for (std::uint64_t first = 0; first < 4; ++first) {
        for (std::uint64_t second = 0; second < 4; ++second) {
            ArtifactBytes bytes;
            // allocate_artifact_bytes takes the offset that must land on a word boundary.
            ASSERT_TRUE(allocate_artifact_bytes(251, bytes, first));
            EXPECT_TRUE(is_word_aligned(bytes.data() + first));
            for (std::size_t i = 0; i < 251; ++i)
                bytes.data()[i] = static_cast<std::uint8_t>(i);
            realign_artifact_bytes(bytes, second);
            EXPECT_TRUE(is_word_aligned(bytes.data() + second)) << first << " then " << second;
            for (std::size_t i = 0; i < 251; ++i)
                ASSERT_EQ(bytes.data()[i], static_cast<std::uint8_t>(i));
        }
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Counts the entries of /proc/self/task, one per thread of this process on Linux.
std::size_t thread_count() {
    const auto tasks = fs::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

// A joined thread may still be listed for a moment while the kernel reaps it; a worker
// left running never leaves.
std::size_t thread_count_once_settled(std::size_t expected) {
    std::size_t count = thread_count();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = thread_count();
    }
    return count;
}

// What the reader says of a file that already held `bytes` when the read began.
std::string refusal_of_file(const fs::path& path, const std::string& bytes, ReaderProfile profile,
                            std::string_view contract_sha256) {
    write_file_bytes(path, bytes);
    const Result<ForecastArtifact> read =
        read_and_verify_artifact(path.string(), ArtifactKind::checkpoint, profile, ContractPin{contract_sha256, {}});
    return read ? "read" : read.error();
}

// The file changes after the first block has landed, while workers hash it: the reader
// refuses it as a read of the changed file would, and joins every worker it started.
TEST(ReadForecastArtifact, RefusesAFileChangedWhileItIsReadAndLeavesNoWorker) {
    const TempDir dir;
    const FixtureFrame fixture = sized_fixture(std::uint64_t{1} << 20);  // 4 MiB: several blocks
    const auto encoded =
        encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::checkpoint);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    const std::string bytes = file_bytes_of(*encoded);
    const std::string& contract_sha256 = encoded->facts.contract_sha256;
    // 100 bytes from the end falls in an array word of the last block, which the reader has not
    // hashed when the first block lands.
    const std::uint64_t late_offset = bytes.size() - 100;  // an array word in the last block
    std::string rewritten = bytes;
    rewritten[late_offset] ^= 1;
    const std::string size = std::to_string(bytes.size());
    const fs::path path = dir / "a.cm1fcp";
    struct Case {
        std::string_view name;
        std::function<void()> change;
        std::string message;  // empty: the message of the rewritten file read whole
    };
    const Case cases[] = {
        {"shrinks", [&] { fs::resize_file(path, 2 << 20); },
         "forecast artifact size changed while reading: expected " + size + ", read 2097152"},
        {"grows", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "1234567"; },
         "forecast artifact size changed while reading: expected " + size + ", read " +
             std::to_string(bytes.size() + 7)},
        {"rewritten in place",
         [&] {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(static_cast<std::streamoff>(late_offset));
             file.put(rewritten[late_offset]);
         },
         ""},
    };
    for (const ReaderProfile profile : {ReaderProfile::checkpoint, ReaderProfile::kind_generic}) {
        // Computed once per form, because the expected message may differ between forms.
        const std::string rewritten_refusal = refusal_of_file(dir / "rewritten", rewritten, profile, contract_sha256);
        ASSERT_NE(rewritten_refusal, "read");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (profile == ReaderProfile::checkpoint ? " checkpoint" : " generic"));
            write_file_bytes(path, bytes);
            const std::size_t threads_before = thread_count();
            std::size_t threads_during = 0;
            const Result<ForecastArtifact> read = read_and_verify_artifact(
                path.string(), ArtifactKind::checkpoint, profile, ContractPin{contract_sha256, {}}, [&](std::uint64_t) {
                    // thread_count() counts at least the calling thread, so a nonzero value marks
                    // the first call as done.
                    if (threads_during != 0) return;
                    threads_during = thread_count();
                    c.change();
                });
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.message.empty() ? rewritten_refusal : c.message);
            // More threads during the read than before shows that workers were started. The
            // settled count afterwards shows that every one was joined.
            EXPECT_GT(threads_during, threads_before);
            EXPECT_EQ(thread_count_once_settled(threads_before), threads_before);
        }
    }
    // A file renamed over the path is not the one being read: the open one is read whole.
    write_file_bytes(path, bytes);
    const Result<ForecastArtifact> read =
        read_and_verify_artifact(path.string(), ArtifactKind::checkpoint, ReaderProfile::checkpoint,
                                 ContractPin{contract_sha256, {}}, [&, done = false](std::uint64_t) mutable {
                                     // std::exchange sets done and returns the old value, so the
                                     // rename happens on the first call only.
                                     if (std::exchange(done, true)) return;
                                     write_file_bytes(dir / "other", rewritten);
                                     // The rename replaces the directory entry, not the file that
                                     // is already open, so the open file is still read whole and
                                     // its digest is the original bytes' digest.
                                     fs::rename(dir / "other", path);
                                 });
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->facts.artifact_sha256, sha256_hex(bytes));
}

}  // namespace
