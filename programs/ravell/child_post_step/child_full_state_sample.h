#pragma once

#include <string>
#include <string_view>
#include <vector>

// A small deterministic child full-state directory that says it is synthetic. The
// checked-in deployment table pins its five digests, so the real family's commands run
// on this machine end to end; a deployment that admits a sealed child replaces the pins.
namespace child_post_step {

struct SampleMember {
    std::string_view name;
    std::string bytes;
};

// The five members in the order of child_full_state_members(): base-wind.f32le holds 75
// levels of (u, v) float32 words, u = 2 + 0.25 k and v = -1 + 0.125 k; each JSON member
// is the canonical object {"member": name, "note": synthetic_member_note, "schema":
// "nimbrel-cm1.synthetic-child-full-state-member/v1"}.
std::vector<SampleMember> sample_child_full_state_members();

inline constexpr std::string_view synthetic_member_note =
    "synthetic sample member, not a sealed KZ3 child full state: it stands in for one so the pair tool can run "
    "without the sealed child";

}  // namespace child_post_step
