/*
 * Builds the bytes of a synthetic child full state, one entry per member of
 * child_full_state_members() in that order. base-wind.f32le gets 150 little-endian float32 words,
 * and each JSON member gets a canonical object that names itself. The pins table digests these
 * exact bytes, so any change here changes those digests.
 */
#include "child_post_step/child_full_state_sample.h"

#include <bit>
#include <cstdint>

#include "child_post_step/child_full_state.h"
#include "json/json.h"

namespace child_post_step {

namespace {

// Bytes go out low byte first, whatever the host's order, so the digest is the same on every
// machine.
void append_f32_le(std::string& out, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xff));
}

std::string sample_base_wind() {
    std::string words;
    // There are 75 levels of u then v, 600 bytes in all. Steps of 0.25 and 0.125 keep every value
    // exact in float32.
    for (int k = 0; k < 75; ++k) {
        append_f32_le(words, 2.0f + 0.25f * static_cast<float>(k));
        append_f32_le(words, -1.0f + 0.125f * static_cast<float>(k));
    }
    return words;
}

// Every JSON member differs only in its member field, so each of them has its own digest.
std::string sample_json_member(std::string_view name) {
    return json_to_canonical_string(json_object({
        {"member", json_string(std::string(name))},
        {"note", json_string(std::string(synthetic_member_note))},
        {"schema", json_string("nimbrel-cm1.synthetic-child-full-state-member/v1")},
    }));
}

}  // namespace

std::vector<SampleMember> sample_child_full_state_members() {
    std::vector<SampleMember> sample;
    for (const ChildFullStateMember& member : child_full_state_members()) {
        sample.push_back(
            {member.name, member.name.ends_with(".json") ? sample_json_member(member.name) : sample_base_wind()});
    }
    return sample;
}

}  // namespace child_post_step
