#include "child_post_step/child_full_state.h"

#include <sys/stat.h>

#include <set>

#include "base/join_path.h"
#include "base/messages.h"
#include "base/split_path.h"
#include "base/utf8.h"
#include "child_post_step/pair_file_readers.h"
#include "deployment/pins.h"

namespace child_post_step {

namespace {

constexpr std::array<ChildFullStateMember, 5> members{{
    {"base-wind.f32le", deployment_pins::real_child_base_wind_sha256},
    {"manifest.json", deployment_pins::real_child_full_state_manifest_sha256},
    {"first-step.json", deployment_pins::real_child_first_step_sha256},
    {"checkpoint-admission.json", deployment_pins::real_child_checkpoint_admission_sha256},
    {"receipt.json", deployment_pins::real_child_full_state_receipt_sha256},
}};

Result<void> check_inventory(std::string_view directory, std::string_view path_as_given) {
    const Result<std::set<std::string>> names =
        regular_member_names(directory, "child full-state", [&](std::string_view why) {
            return "could not inspect child full-state " + display_word(path_display(path_as_given)) + ": " +
                   std::string(why);
        });
    if (!names) return fail(names.error());
    std::set<std::string> expected;
    for (const ChildFullStateMember& member : members)
        expected.emplace(member.name);
    if (*names != expected) return fail("child full-state five-file inventory changed");
    return {};
}

// A JSON member over the cap would be refused by the bounded read that follows its digest,
// and every pinned member passed that read, so no such file carries a pin's digest (the
// superseded manifest's included). Its size, taken without following a link, says so
// before a byte of it is hashed: a huge sparse member costs no minutes of reading.
bool is_json_member_over_cap(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<std::uint64_t>(status.st_size) > child_full_state_json_max_nbytes;
}

Result<void> check_member(std::string_view directory, const ChildFullStateMember& member) {
    const std::string path = join_path(directory, member.name);
    const std::string differs = "child full-state " + std::string(member.name) + " differs from sealed SHA-256 " +
                                std::string(member.sealed_sha256);
    const bool is_json = member.name.ends_with(".json");
    if (is_json && is_json_member_over_cap(path)) return fail(differs);
    const Result<std::string> digest = sha256_file_streaming(path);
    if (!digest) return fail(digest.error());
    if (*digest != member.sealed_sha256) return fail(differs);
    if (!is_json) return {};
    // The reader looks at the member's own type and size again, so a member swapped
    // after its digest was taken is still refused.
    const Result<std::string> bytes = read_bounded_regular_file(path, child_full_state_json_max_nbytes, member.name);
    if (!bytes) return fail(bytes.error());
    const Result<JsonValue> object = read_canonical_json_object(*bytes, member.name);
    if (!object) return fail(object.error());
    return {};
}

// The name the pair's source block records; "..", "." and "/" name no directory.
Result<std::string> directory_name(std::string_view directory) {
    const std::string_view last = split_path(directory, BareName::without_parent, PathReading::as_written).name;
    if (last.empty() || last == "." || last == ".." || validate_utf8(last)) {
        return fail("child full-state directory requires a UTF-8 name");
    }
    return std::string(last);
}

}  // namespace

const std::array<ChildFullStateMember, 5>& child_full_state_members() { return members; }

Result<ChildFullState> verify_child_full_state(std::string_view path) {
    // "state/" names the directory state; the trailing slash would make the first look
    // follow a link, so it goes before anything is examined.
    const std::string_view directory = without_trailing_separators(path);
    if (Result<void> inventory = check_inventory(directory, path); !inventory) return fail(inventory.error());
    const std::string manifest_path = join_path(directory, "manifest.json");
    if (!is_json_member_over_cap(manifest_path)) {
        const Result<std::string> manifest_digest = sha256_file_streaming(manifest_path);
        if (!manifest_digest) return fail(manifest_digest.error());
        if (*manifest_digest == deployment_pins::real_child_superseded_manifest_sha256) {
            return fail("superseded pre-quell child full-state tuple is refused");
        }
    }
    for (const ChildFullStateMember& member : members) {
        if (Result<void> checked = check_member(directory, member); !checked) return fail(checked.error());
    }
    Result<std::string> name = directory_name(directory);
    if (!name) return fail(std::move(name.error()));
    return ChildFullState{std::move(*name),
                          std::string(members[0].sealed_sha256),
                          std::string(members[1].sealed_sha256),
                          std::string(members[2].sealed_sha256),
                          std::string(members[3].sealed_sha256),
                          std::string(members[4].sealed_sha256)};
}

}  // namespace child_post_step
