#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

// The post-step pair of one completed large step comes in two families: the sealed real
// 50 m child (its source a child full-state directory) and the CM1 r21.1 isnd=7 iinit=1
// idealized run (its source the idealized source authority). Everything that differs
// between them is a text in one record each; the code is written once over it.
namespace child_post_step {

enum class PairFamily : std::uint8_t { real = 0, idealized = 1 };

struct PairFamilyInfo {
    std::string_view checkpoint_profile_id;
    std::string_view history_profile_id;
    std::string_view identity_schema;            // the post-step identity blob's schema
    std::string_view execution_identity_schema;  // `schema` of the execution identity document
    std::string_view layout_schema;
    std::string_view claim_limit;
    std::string_view cli_abi;               // first value of the --abi line
    std::string_view history_carrier_abi;   // history carrier ABI of the --abi line and the identity
    std::string_view byte_inventory_drift;  // the layout's refusal when the arena sizes move
    std::string_view manifest_schema;       // manifest.json of a pair directory
    std::string_view receipt_schema;        // receipt.json and the printed pair receipt
    std::string_view pair_status;           // `status` of manifest.json and receipt.json
    std::string_view restore_schema;          // manifest.json of a restore directory
    std::string_view restore_receipt_schema;  // receipt.json and the printed restore receipt
    std::string_view restore_status;          // `status` of the restore receipt
};

const PairFamilyInfo& pair_family_info(PairFamily family);

inline constexpr std::string_view checkpoint_carrier_abi = "kz3.forecast-checkpoint-carriers/v1";
inline constexpr std::string_view idealized_source_authority_schema = "kz3.idealized-isnd7-iinit1-source-authority/v1";

// Extents of the mass grid, slowest axis first. Every command works on the sealed
// 75x300x300 domain; the builders still take the domain so a drift is refused by name.
struct PairDomain {
    std::uint64_t nz = 75;
    std::uint64_t ny = 300;
    std::uint64_t nx = 300;
    PairFamily family = PairFamily::real;
};

PairDomain sealed_pair_domain(PairFamily family);

// The first failing of: a zero extent, an extent beyond the sealed child, any other
// domain than 75x300x300.
Result<void> check_pair_domain(const PairDomain& domain);

}  // namespace child_post_step
