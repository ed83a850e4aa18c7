#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

// The real family's source: the sealed child's full state, a directory of exactly five
// files whose SHA-256 values the program knows in advance (deployment pins). Admission
// proves every member against its pin and hands on only the digests and the directory's
// name, which the pair's source block records.
namespace child_post_step {

struct ChildFullState {
    std::string directory;  // the last component of the path as written, UTF-8
    std::string base_wind_sha256;
    std::string manifest_sha256;
    std::string first_step_sha256;
    std::string checkpoint_admission_sha256;
    std::string receipt_sha256;
};

struct ChildFullStateMember {
    std::string_view name;
    std::string_view sealed_sha256;
};

// The five members in checking order, each with its pin.
const std::array<ChildFullStateMember, 5>& child_full_state_members();

// JSON members are read whole under this cap.
inline constexpr std::uint64_t child_full_state_json_max_nbytes = 1048576;

Result<ChildFullState> verify_child_full_state(std::string_view path);

}  // namespace child_post_step
