/*
 * Tests admission of a child full-state directory against the deployment pins, using the synthetic
 * sample. The first test recomputes every annotated entry of the checked-in pins table:
 * placeholder texts, the five sample members, the sample history carriers, and the idealized
 * initial mass bits. The rest write the sample into a TempDir, admit it under several spellings of
 * its path, and damage fresh copies. They show that the first failing check in
 * verify_child_full_state's order decides the message: the directory, the inventory, the
 * superseded manifest, each member against its pin, and the name last.
 */
#include "child_post_step/child_full_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>

#include "base/messages.h"
#include "child_post_step/child_full_state_sample.h"
#include "child_post_step/ravell_sample.h"
#include "deployment/pins.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

void write_sample(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    for (const SampleMember& member : sample_child_full_state_members())
        write_file_bytes(directory / member.name, member.bytes);
}

// The checked-in table says what each sample-derived entry digests; recompute every one
// it annotates (a deployment's own table carries no annotations and is left alone).
TEST(DeploymentPins, SampleAndPlaceholderEntriesDigestWhatTheTableSays) {
    // The table is indented JSON: parsed, not compared as canonical text.
    const JsonValue table = *parse_canonical_json(read_file_bytes(DEPLOYMENT_PINS_TABLE));
    // The counts prove the table annotates all five sample members and six history carriers; an
    // entry that lost its annotation would lower them.
    std::size_t sample_entries = 0;
    std::size_t static_entries = 0;
    for (const JsonMember& entry : (**json_require_key(table, "pins")).members) {
        SCOPED_TRACE(entry.key);
        const Result<std::string_view> pinned = require_string_field(entry.value, "sha256", entry.key);
        // An entry with a placeholder_text pins that text's digest; entries without one skip this
        // check.
        if (const Result<std::string_view> text = require_string_field(entry.value, "placeholder_text", entry.key)) {
            EXPECT_EQ(sha256_hex(*text), *pinned);
        }
        if (const Result<std::string_view> name = require_string_field(entry.value, "sample_member", entry.key)) {
            for (const SampleMember& member : sample_child_full_state_members()) {
                if (member.name == *name) {
                    EXPECT_EQ(sha256_hex(member.bytes), *pinned);
                    ++sample_entries;
                }
            }
        }
        if (const Result<std::string_view> carrier =
                require_string_field(entry.value, "sample_history_carrier", entry.key)) {
            // "{family}/{carrier}": the carrier of that family's sample history arena.
            const std::size_t slash = carrier->find('/');
            // Any prefix before the slash other than real is taken as the idealized family.
            const PairFamily family = carrier->substr(0, slash) == "real" ? PairFamily::real : PairFamily::idealized;
            const Result<std::string> sample = sample_history_carrier_sha256(family, carrier->substr(slash + 1));
            ASSERT_TRUE(sample.has_value()) << sample.error();
            EXPECT_EQ(*sample, *pinned);
            ++static_entries;
        }
    }
    EXPECT_EQ(sample_entries, 5u);
    EXPECT_EQ(static_entries, 6u);
    // The mass pin is a 64-bit pattern in hex. Its double must be positive, and its eight
    // little-endian bytes must digest to the companion pin.
    const std::uint64_t mass_bits =
        std::stoull(std::string(deployment_pins::idealized_initial_mass1_f64_bits), nullptr, 16);
    EXPECT_GT(std::bit_cast<double>(mass_bits), 0.0);
    std::string mass_le;
    for (int shift = 0; shift < 64; shift += 8)
        mass_le.push_back(static_cast<char>((mass_bits >> shift) & 0xff));
    EXPECT_EQ(sha256_hex(mass_le), deployment_pins::idealized_initial_mass1_f64_le_sha256);
}

TEST(VerifyChildFullState, AdmitsTheSampleAndNamesItsDirectory) {
    TempDir dir;
    write_sample(dir / "child-state");
    // Trailing slashes are stripped before any look, so all three spellings admit the same
    // directory and report its bare name.
    for (const std::string suffix : {"", "/", "//"}) {
        SCOPED_TRACE(suffix);
        const Result<ChildFullState> state = verify_child_full_state((dir / "child-state").string() + suffix);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(state->directory, "child-state");
        EXPECT_EQ(state->base_wind_sha256, deployment_pins::real_child_base_wind_sha256);
        EXPECT_EQ(state->manifest_sha256, deployment_pins::real_child_full_state_manifest_sha256);
        EXPECT_EQ(state->first_step_sha256, deployment_pins::real_child_first_step_sha256);
        EXPECT_EQ(state->checkpoint_admission_sha256, deployment_pins::real_child_checkpoint_admission_sha256);
        EXPECT_EQ(state->receipt_sha256, deployment_pins::real_child_full_state_receipt_sha256);
    }
}

// Each row damages a fresh copy of the sample; the message is the first check it fails.
TEST(VerifyChildFullState, RefusesTheFirstFailingCheckInOrder) {
    // Builds the refusal check_member gives, naming the member and its pin.
    const auto differs = [](std::string_view member, std::string_view pin) {
        return "child full-state " + std::string(member) + " differs from sealed SHA-256 " + std::string(pin);
    };
    const std::string not_directory = "child full-state must be a regular non-symlink directory";
    const std::string inventory = "child full-state five-file inventory changed";
    const std::string superseded_text =
        "nimbrel-cm1 placeholder: superseded pre-quell real 50 m child full-state manifest.json";
    using Damage = std::function<std::string(const std::filesystem::path& root)>;  // returns the path to verify
    const struct {
        std::string_view what;
        Damage damage;
        std::string message;
    } cases[] = {
        {"a link to the directory",
         [](const auto& root) {
             // The link points at a good sample, but the first look does not follow it, so the
             // directory check refuses.
             std::filesystem::create_directory_symlink(root / "state", root / "link");
             return (root / "link").string();
         },
         not_directory},
        {"a link written with a slash",
         [](const auto& root) {
             std::filesystem::create_directory_symlink(root / "state", root / "link");
             // Written with a slash, the link is still refused. The slash is removed before the
             // first look, which would otherwise follow it.
             return (root / "link/").string();
         },
         not_directory},
        {"a regular file", [](const auto& root) { return (root / "state" / "receipt.json").string(); }, not_directory},
        {"a sixth file",
         [](const auto& root) {
             // Any extra name changes the five-name set, even one that only adds a suffix to a
             // member's name.
             write_file_bytes(root / "state" / "receipt.json~", "{}");
             return (root / "state").string();
         },
         inventory},
        {"a hidden file",
         [](const auto& root) {
             write_file_bytes(root / "state" / ".keep", "");
             return (root / "state").string();
         },
         inventory},
        {"a member missing",
         [](const auto& root) {
             std::filesystem::remove(root / "state" / "first-step.json");
             return (root / "state").string();
         },
         inventory},
        {"a linked member",
         [](const auto& root) {
             // The member's bytes are intact behind the link; the inventory inspection refuses the
             // link itself.
             std::filesystem::rename(root / "state" / "receipt.json", root / "receipt.json");
             std::filesystem::create_symlink(root / "receipt.json", root / "state" / "receipt.json");
             return (root / "state").string();
         },
         "child full-state contains a non-regular member"},
        {"a subdirectory",
         [](const auto& root) {
             std::filesystem::create_directory(root / "state" / "extra");
             return (root / "state").string();
         },
         "child full-state contains a non-regular member"},
        {"a FIFO member",
         [](const auto& root) {
             ::mkfifo((root / "state" / "pipe").c_str(), 0600);
             return (root / "state").string();
         },
         "child full-state contains a non-regular member"},
        {"a non-UTF-8 name",
         [](const auto& root) {
             // The non-UTF-8 name is refused during the inventory, before any member is read.
             write_file_bytes(root / "state" / "\xff", "");
             return (root / "state").string();
         },
         "child full-state contains a non-UTF-8 name"},
        {"the superseded manifest with another bad member",
         [&](const auto& root) {
             // The superseded manifest is checked before the member loop, so its message wins over
             // the emptied base wind, which comes first in member order.
             write_file_bytes(root / "state" / "manifest.json", superseded_text);
             write_file_bytes(root / "state" / "base-wind.f32le", "");
             return (root / "state").string();
         },
         "superseded pre-quell child full-state tuple is refused"},
        {"two wrong members",
         [](const auto& root) {
             // first-step.json comes before receipt.json in member order, so only first-step.json
             // is named.
             write_file_bytes(root / "state" / "receipt.json", "{}");
             write_file_bytes(root / "state" / "first-step.json", "{}");
             return (root / "state").string();
         },
         differs("first-step.json", deployment_pins::real_child_first_step_sha256)},
        // A JSON member over the cap is refused by its size alone: read, 20 GB of holes
        // would take minutes to hash, twice for the manifest.
        {"a manifest of 20 GB of holes",
         [](const auto& root) {
             // Its size makes verify skip the superseded digest, and check_member then refuses it
             // by size alone with the ordinary differs message.
             std::filesystem::resize_file(root / "state" / "manifest.json", std::uint64_t{20} << 30);
             return (root / "state").string();
         },
         differs("manifest.json", deployment_pins::real_child_full_state_manifest_sha256)},
        {"a receipt one byte over the cap",
         [](const auto& root) {
             // One byte over the cap is enough, and the refusal reads like a wrong digest.
             write_file_bytes(root / "state" / "receipt.json", std::string(child_full_state_json_max_nbytes + 1, ' '));
             return (root / "state").string();
         },
         differs("receipt.json", deployment_pins::real_child_full_state_receipt_sha256)},
        {"a wrong base wind before a huge manifest",
         [](const auto& root) {
             // base-wind.f32le is checked first, and the manifest's size keeps the superseded
             // check from hashing it, so the base wind's message ends the run.
             write_file_bytes(root / "state" / "base-wind.f32le", "");
             std::filesystem::resize_file(root / "state" / "manifest.json", std::uint64_t{20} << 30);
             return (root / "state").string();
         },
         differs("base-wind.f32le", deployment_pins::real_child_base_wind_sha256)},
        {"base wind one word short",
         [](const auto& root) {
             std::string words = read_file_bytes(root / "state" / "base-wind.f32le");
             // Dropping the first four bytes leaves 596 bytes, whose digest no longer matches.
             write_file_bytes(root / "state" / "base-wind.f32le", words.substr(4));
             return (root / "state").string();
         },
         differs("base-wind.f32le", deployment_pins::real_child_base_wind_sha256)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_sample(dir / "state");
        const Result<ChildFullState> state = verify_child_full_state(c.damage(dir.path));
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error(), c.message);
    }
    // The error repeats the path as given, trailing slash included, even though the inspection
    // uses it without the slash.
    const std::string missing = "/nonexistent-child-state/x/";
    const Result<ChildFullState> absent = verify_child_full_state(missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(),
              "could not inspect child full-state " + missing + ": No such file or directory (os error 2)");
}

// "/proc/self/fd/N/.." names the parent of a removed directory: here the sample itself,
// so every member check passes before the name is looked at.
TEST(VerifyChildFullState, RefusesAParentReferenceAfterEveryMemberCheck) {
    TempDir dir;
    write_sample(dir / "state");
    std::filesystem::create_directory(dir / "state" / "gone");
    // The open descriptor keeps the removed directory reachable through /proc, and its .. entry
    // leads back to state.
    const int gone = ::open((dir / "state" / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(gone, 0);
    std::filesystem::remove(dir / "state" / "gone");
    const std::string through_parent = "/proc/self/fd/" + std::to_string(gone) + "/..";
    // Every member check passes through this path; only directory_name refuses, because the last
    // component is ..
    const Result<ChildFullState> state = verify_child_full_state(through_parent);
    ::close(gone);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "child full-state directory requires a UTF-8 name");
}

}  // namespace
}  // namespace child_post_step
