/*
 * Tests reading a raw arena, naming the staging sibling, the refusals of publish_pair, and the
 * final write of a pair directory, each in a fresh temporary directory. Arena tests use two small
 * carriers whose bytes are spelled out as little-endian words. Production-sized arenas are sparse
 * files, so no real data is written. Each publish refusal compares a recursive listing taken
 * before and after the call, which shows that a refused publish leaves no destination, staging
 * directory or file behind.
 */
#include "child_post_step/pair_publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "base/staged_directory_internal.h"
#include "child_post_step/child_full_state_sample.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_publish_internal.h"
#include "child_post_step/ravell_sample.h"
#include "operator_names/required_operator_names.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

namespace fs = std::filesystem;

// Recursive and relative, so any entry that publish creates, including a hidden staging sibling or
// a file inside one, changes the set that is compared.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

// A file of `nbytes` that takes no disk: a hole the size of a production arena.
void make_sparse_file(const fs::path& path, std::uint64_t nbytes) {
    // Creates the file empty, then extends it with truncate. The added length is a hole, so a size
    // of nearly a gigabyte costs no disk; ASSERT_EQ returns early from this void function if the
    // truncate fails.
    write_file_bytes(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(nbytes)), 0);
}

// "a" has shape 2x3, so 6 words or 24 bytes, and "b" has 1 word or 4 bytes. The 28-byte total is
// what every arena test here sizes its files against.
std::vector<ArraySpec> small_specs() {
    return {*new_child_array_spec("a", "first", "1", "scalar", {2, 3}),
            *new_child_array_spec("b", "second", "1", "scalar", {1})};
}

// Little-endian, low byte first: 0x3f800000 becomes the bytes 00 00 80 3f, which is the order the
// arena file holds.
std::string words_bytes(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    for (const std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((word >> shift) & 0xff));
    }
    return bytes;
}

TEST(ReadChildRawArena, ReadsTheCarriersWithEveryDigestAndScan) {
    TempDir dir;
    // As IEEE-754 floats these are 1.0, -0.0, the smallest subnormal, a NaN with its sign bit
    // clear, -1.0 and +0.0. They are chosen so that each scan stops at a different index.
    const std::string a = words_bytes({0x3f800000, 0x80000000, 0x00000001, 0x7fc00001, 0xbf800000, 0});
    const std::string b = words_bytes({0x40000000});
    write_file_bytes(dir / "arena", a + b);
    const std::vector<ArraySpec> specs = small_specs();
    const Result<ChildRawArena> arena = read_child_raw_arena((dir / "arena").string(), specs, sha256_hex(a + b));
    ASSERT_TRUE(arena.has_value()) << arena.error();
    EXPECT_EQ(arena->nbytes, 28u);
    EXPECT_EQ(arena->sha256, sha256_hex(a + b));
    EXPECT_EQ(arena->carrier_sha256.at("a"), sha256_hex(a));
    EXPECT_EQ(arena->carrier_sha256.at("b"), sha256_hex(b));
    ASSERT_EQ(arena->carriers.size(), 2u);
    EXPECT_EQ(arena->carriers[0].name, "a");
    EXPECT_EQ(arena->carriers[0].words[3], 0x7fc00001u);
    EXPECT_EQ(arena->carriers[1].words[0], 0x40000000u);
    ASSERT_EQ(arena->word_scans.size(), 2u);
    // -0.0 at index 1 is the first word that is not positive, and the NaN at index 3 is the first
    // word that is not finite.
    EXPECT_EQ(arena->word_scans[0].first_nonfinite, 3u);
    EXPECT_EQ(arena->word_scans[0].first_not_positive, 1u);
    EXPECT_EQ(arena->word_scans[0].first_negative, 4u);  // -0 and the NaN (sign clear) are not negative
    ASSERT_TRUE(arena->file.has_value());
    // The file's carriers and the arena's carriers point at the same words, so the one buffer is
    // shared rather than copied.
    EXPECT_EQ(arena->file->carriers[0].words.data(), arena->carriers[0].words.data());
}

TEST(ReadChildRawArena, RefusesTheFirstFailingCheck) {
    TempDir dir;
    // 28 bytes match small_specs, so only the type, size or digest of each path can make it fail.
    const std::string bytes(28, '\x01');
    write_file_bytes(dir / "arena", bytes);
    write_file_bytes(dir / "short", bytes.substr(1));
    write_file_bytes(dir / "long", bytes + "x");
    // The link points at a valid 28-byte arena, so only its being a link can refuse it.
    fs::create_symlink(dir / "arena", dir / "link");
    fs::create_directory(dir / "directory");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string not_regular = "child raw arena must be a regular non-symlink file";
    const std::string digest = sha256_hex(bytes);
    const struct {
        std::string name, expected_sha256, message;
    } cases[] = {
        {"missing", digest,
         "could not inspect child raw arena " + (dir / "missing").string() + ": No such file or directory (os error 2)"},
        {"link", digest, not_regular},
        {"directory", digest, not_regular},
        {"fifo", digest, not_regular},
        {"short", digest, "child raw arena has 27 bytes; contract requires 28"},
        {"long", digest, "child raw arena has 29 bytes; contract requires 28"},
        {"arena", sha256_hex("other"),
         "child raw arena SHA-256 is " + digest + "; independently expected " + sha256_hex("other")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ChildRawArena> arena = read_child_raw_arena((dir / c.name).string(), small_specs(), c.expected_sha256);
        ASSERT_FALSE(arena.has_value());
        EXPECT_EQ(arena.error(), c.message);
    }
}

// Three successive calls show that one counter serves every name: the second name is numbered
// count+1, and the third would be count+2.
TEST(PairStagingPath, NamesAHiddenSiblingOnOneCountOrRefuses) {
    TempDir dir;
    const std::string pid = std::to_string(::getpid());
    const Result<PairStaging> bare = pair_staging_path("pair");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->parent, ".");
    EXPECT_EQ(bare->name, "pair");
    const std::string prefix = ".pair.partial-" + pid + "-";
    ASSERT_TRUE(bare->staging_name.starts_with(prefix));
    // Whatever the count already is in this process, only the increments between calls are
    // checked.
    const std::uint64_t count = std::stoull(bare->staging_name.substr(prefix.size()));
    // The trailing "/./" is dropped, leaving "out" as the name and the temporary directory as the
    // parent.
    const Result<PairStaging> nested = pair_staging_path((dir / "out").string() + "/./");
    ASSERT_TRUE(nested.has_value()) << nested.error();
    EXPECT_EQ(nested->parent, dir.path.string());
    EXPECT_EQ(nested->staging_name, ".out.partial-" + pid + "-" + std::to_string(count + 1));
    // A leftover of the next name is refused and left where it is.
    const fs::path leftover = dir / (".out.partial-" + pid + "-" + std::to_string(count + 2));
    fs::create_directory(leftover);
    const Result<PairStaging> taken = pair_staging_path((dir / "out").string());
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), "child staging path already exists");
    EXPECT_TRUE(fs::is_directory(leftover));
    // The root, an empty path, a path ending in "..", and a path with the invalid UTF-8 byte 0xff
    // give no usable final name, and all four get the same refusal.
    for (const std::string& path : std::vector<std::string>{"/", "", (dir / "..").string(), (dir / "a\xff").string()}) {
        SCOPED_TRACE(path);
        const Result<PairStaging> refused = pair_staging_path(path);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "child output requires a UTF-8 name");
    }
}

// The sample's small documents in a directory, for the checks publish runs before it
// reads an arena.
struct PublishInputs {
    TempDir dir;
    PairPublication publication;
    // Every field passes every check that runs before an arena is read. The arena files are never
    // created, so unchanged inputs fail at "could not inspect child raw arena".
    explicit PublishInputs(PairFamily family) {
        const std::string manifest = sample_operator_manifest();
        publication.domain = sealed_pair_domain(family);
        if (family == PairFamily::real) {
            // The real family takes a full-state source; the idealized family takes the authority
            // text together with its own digest.
            publication.source = ChildFullState{"child-full-state", "", "", "", "", ""};
        } else {
            const std::string authority = idealized_source_authority_text();
            publication.source = IdealizedSourceAuthority{authority, sha256_hex(authority), "", "", ""};
        }
        publication.operator_manifest = *parse_child_operator_manifest(manifest, sha256_hex(manifest));
        publication.scheduler_extension = sample_scheduler_extension_text();
        // Step 12 is nonzero, so the step-zero refusal does not fire.
        publication.clock = {12, 0x4018000000000000, 0x3fe0000000000000};
        publication.mass1 = 2.0e12;
        publication.checkpoint_raw = (dir / "checkpoint-raw.f32le").string();
        // These are well-formed lower-case pins that match no arena, which is enough for the
        // checks that run before any read.
        publication.checkpoint_raw_sha256 = sha256_hex("checkpoint");
        publication.history_raw = (dir / "history-raw.f32le").string();
        publication.history_raw_sha256 = sha256_hex("history");
        publication.new_output_dir = (dir / "pair").string();
    }
};

// Each row breaks one input; the first check in publish's order refuses it, and the
// directory holds afterwards exactly what it held before.
TEST(PublishPair, RefusesBeforeAnythingIsCreated) {
    using Change = std::function<void(PairPublication&, const fs::path&)>;
    // The real checkpoint contract's arena size, as the "one byte short" message shows.
    const std::uint64_t checkpoint_nbytes = 976696992;
    // Returns a Change that places a hole file of the given size at the checkpoint path, so the
    // size check runs on a file the size of a real arena.
    const auto sparse_checkpoint = [&](std::uint64_t nbytes) {
        return [=](PairPublication&, const fs::path& d) { make_sparse_file(d / "checkpoint-raw.f32le", nbytes); };
    };
    const struct {
        std::string what;
        PairFamily family;
        Change change;
        std::string message;
    } cases[] = {
        {"another domain", PairFamily::real, [](auto& p, const auto&) { p.domain.nx = 299; },
         "admitted child post-step profile requires 75x300x300"},
        {"an upper-case checkpoint pin before a bad clock", PairFamily::real,
         [](auto& p, const auto&) {
             // Both the pin and the clock are broken, yet only the pin's message is expected,
             // which shows the pins are checked before the clock.
             p.checkpoint_raw_sha256 = std::string(64, 'A');
             p.clock.step = 0;
         },
         "expected child checkpoint raw SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"a short history pin", PairFamily::idealized, [](auto& p, const auto&) { p.history_raw_sha256 = "ab"; },
         "expected child history raw SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"step 0", PairFamily::real,
         [](auto& p, const auto&) { p.clock = {0, 0, 0x3fe0000000000000}; },
         "fresh child step zero is not a post-step checkpoint"},
        {"mass -0", PairFamily::real, [](auto& p, const auto&) { p.mass1 = -0.0; },
         "child mass1 ledger must be finite and positive"},
        {"an empty scheduler extension", PairFamily::real, [](auto& p, const auto&) { p.scheduler_extension = ""; },
         "child scheduler extension length is outside its v1 cap"},
        {"an existing destination directory", PairFamily::real,
         [](auto&, const auto& d) { fs::create_directory(d / "pair"); },
         "refusing to replace child post-step destination "},
        {"a destination file", PairFamily::real, [](auto&, const auto& d) { write_file_bytes(d / "pair", ""); },
         "refusing to replace child post-step destination "},
        {"a dangling link at the destination", PairFamily::idealized,
         [](auto&, const auto& d) { fs::create_symlink(d / "nowhere", d / "pair"); },
         "refusing to replace child post-step destination "},
        {"a dangling link written with a slash", PairFamily::real,
         [](auto& p, const auto& d) {
             // The link's target never exists, so the destination counts as taken even though
             // nothing resolves there.
             fs::create_symlink(d / "nowhere", d / "pair");
             // With the trailing slash the destination is still the link itself and is refused as
             // taken.
             p.new_output_dir += "/";
         },
         "refusing to replace child post-step destination "},
        {"a missing parent", PairFamily::real,
         [](auto& p, const auto& d) { p.new_output_dir = (d / "missing" / "pair").string(); },
         "child post-step output parent does not exist"},
        {"a parent that is a file", PairFamily::real,
         [](auto& p, const auto& d) {
             write_file_bytes(d / "file", "");
             // A parent that is a regular file gets the same refusal as a parent that does not
             // exist.
             p.new_output_dir = (d / "file" / "pair").string();
         },
         "child post-step output parent does not exist"},
        {"a missing checkpoint arena", PairFamily::real, [](auto&, const auto&) {},
         "could not inspect child raw arena "},
        {"a checkpoint arena one byte short", PairFamily::real, sparse_checkpoint(checkpoint_nbytes - 1),
         "child raw arena has 976696991 bytes; contract requires 976696992"},
        {"a linked checkpoint arena", PairFamily::real,
         [](auto&, const auto& d) {
             // The target has the exact contract size, so only the link at the path causes the
             // refusal.
             make_sparse_file(d / "real.f32le", 976696992);
             fs::create_symlink(d / "real.f32le", d / "checkpoint-raw.f32le");
         },
         "child raw arena must be a regular non-symlink file"},
        {"a FIFO checkpoint arena", PairFamily::idealized,
         [](auto&, const auto& d) { ::mkfifo((d / "checkpoint-raw.f32le").c_str(), 0600); },
         "child raw arena must be a regular non-symlink file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own temporary directory, so no case's files leak into the next.
        PublishInputs inputs(c.family);
        c.change(inputs.publication, inputs.dir.path);
        // The listing is taken after the change, so it holds the planted files, and only what
        // publish itself creates could make the later listing differ.
        const std::set<std::string> before = listing(inputs.dir.path);
        const Result<PairReceiptFacts> facts = publish_pair(inputs.publication);
        ASSERT_FALSE(facts.has_value());
        // A prefix match, because some messages end with the offending path.
        EXPECT_TRUE(facts.error().starts_with(c.message)) << facts.error();
        EXPECT_EQ(listing(inputs.dir.path), before);
    }
}

// Two small artifacts of one small contract, written the way publish writes a pair once
// every check has passed.
struct SmallPairToWrite {
    // The same words as the arena test, viewed by both frames through one contract built from
    // small_specs.
    PublishInputs inputs{PairFamily::idealized};
    std::vector<std::uint32_t> a{0x3f800000, 0x80000000, 0x00000001, 0x7fc00001, 0xbf800000, 0};
    std::vector<std::uint32_t> b{0x40000000};
    ForecastContract contract =
        *new_forecast_contract("small-pair", sha256_hex("config"), sha256_hex("identity"), small_specs(), {}, {});

    // The returned pair refers to this object's publication, contract and words, so the object
    // must outlive it.
    PairToWrite pair() const {
        const ForecastFrame frame{.arrays = {{"a", a}, {"b", b}},
                                  .scheduler_scalars = {},
                                  .component_blobs = {},
                                  .clock = inputs.publication.clock,
                                  .arena = nullptr};
        return PairToWrite{.publication = inputs.publication,
                           .checkpoint_contract = contract,
                           .history_contract = contract,
                           .checkpoint_frame = frame,
                           .history_frame = frame,
                           .scheduler_extension_sha256 = sha256_hex("extension")};
    }
};

// The pair directory appears complete, and a file some other process drops into the
// staging directory after the fill is never published.
TEST(PublishPairDirectory, PublishesTheDirectoryOnlyAsWritten) {
    {
        const SmallPairToWrite small;
        const std::set<std::string> before = listing(small.inputs.dir.path);
        // While the plant is in scope, the staging directory gains an extra file after the fill.
        // The inventory check must then refuse it and remove the staging directory, which the
        // unchanged listing confirms.
        const StagingPlant plant;
        const Result<PairReceiptFacts> refused = publish_pair_directory(small.pair());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "child post-step pair file inventory changed");
        EXPECT_EQ(listing(small.inputs.dir.path), before);
    }
    // A new instance with a new directory, created once the plant has gone out of scope, so this
    // publish runs undisturbed.
    const SmallPairToWrite small;
    const Result<PairReceiptFacts> facts = publish_pair_directory(small.pair());
    ASSERT_TRUE(facts.has_value()) << facts.error();
    const fs::path pair = small.inputs.dir / "pair";
    // Exactly the four files are present, with no staging leftovers or extras.
    EXPECT_EQ(directory_listing(pair),
              (std::vector<std::string>{"checkpoint.cm1fcp", "history.cm1fhs", "manifest.json", "receipt.json"}));
    // Each digest in the returned facts must match the bytes that landed on disk.
    EXPECT_EQ(facts->manifest_sha256, sha256_hex(read_file_bytes(pair / "manifest.json")));
    EXPECT_EQ(facts->receipt_sha256, sha256_hex(read_file_bytes(pair / "receipt.json")));
    EXPECT_EQ(facts->checkpoint.artifact_sha256, sha256_hex(read_file_bytes(pair / "checkpoint.cm1fcp")));
    EXPECT_EQ(facts->history.artifact_sha256, sha256_hex(read_file_bytes(pair / "history.cm1fhs")));
}

}  // namespace
}  // namespace child_post_step
