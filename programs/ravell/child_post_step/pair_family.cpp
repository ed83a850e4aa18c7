/*
 * Holds the texts that differ between the real and idealized pair families, one constant record
 * each, and returns the matching record by family. Any family value other than idealized gets the
 * real record. The file also supplies the sealed 75x300x300 domain tagged with a family, and a
 * check that refuses any other extent with one of three messages tried in a fixed order.
 */
#include "child_post_step/pair_family.h"

namespace child_post_step {

namespace {

// Texts fill PairFamilyInfo positionally, from the checkpoint profile id to the restore status, so
// inserting a field there shifts every text below it.
constexpr PairFamilyInfo real_info = {
    "kz3-real-50m-child-post-large-step/v1",
    "kz3-real-50m-child-render-history/v1",
    "kz3.real-50m-child-post-step-identity/v1",
    "kz3.real-50m-child-execution-identity/v1",
    "kz3.real-50m-child-post-step-layout/v1",
    "exact Vorn-owned paired CM1FCP1 checkpoint and CM1FHS1 render-history persistence for one quiescent completed "
    "large step of the sealed real source-coordinate 50 m child; raw-bit carrier restore and checkpoint/history "
    "overlap identity are admitted, while live device binding, a completed child step, uninterrupted/resumed "
    "trajectory identity, forecast skill, tornado, and performance remain unclaimed until separately proved",
    "kz3.real-50m-child-post-step-cli/v1",
    "kz3.real-50m-child-render-carriers/v1",
    "production child post-step byte inventory drifted",
    "kz3.real-50m-child-post-step-pair-manifest/v1",
    "kz3.real-50m-child-post-step-pair-receipt/v1",
    "PASS_VORN_PAIRED_POST_STEP_ENVELOPE",
    "kz3.real-50m-child-post-step-restore/v1",
    "kz3.real-50m-child-post-step-restore-receipt/v1",
    "PASS_RAW_BIT_RESTORE",
};

// Same member order as the real record. The pair and restore statuses differ from the real ones,
// and the reader refuses a manifest status taken from the other family.
constexpr PairFamilyInfo idealized_info = {
    "kz3-idealized-isnd7-iinit1-post-large-step/v1",
    "kz3-idealized-isnd7-iinit1-render-history/v1",
    "kz3.idealized-isnd7-iinit1-post-step-identity/v1",
    "kz3.idealized-isnd7-iinit1-execution-identity/v1",
    "kz3.idealized-isnd7-iinit1-post-step-layout/v1",
    "exact Vorn-owned paired CM1FCP1 checkpoint and CM1FHS1 render-history persistence for one completed large step "
    "of the source-audited CM1 r21.1 isnd=7 single-sounding, iinit=1 official warm-bubble, flat 50 m horizontal and "
    "uniform 200 m vertical idealized configuration; raw-bit carrier restore, independent artifact inspection, and "
    "checkpoint/history overlap identity are admitted, while native-CM1 bitwise trajectory identity, forecast skill, "
    "tornado, and production-real-child authority remain unclaimed",
    "kz3.idealized-isnd7-iinit1-post-step-cli/v1",
    "kz3.idealized-isnd7-iinit1-render-carriers/v1",
    "idealized child post-step byte inventory drifted",
    "kz3.idealized-isnd7-iinit1-post-step-pair-manifest/v1",
    "kz3.idealized-isnd7-iinit1-post-step-pair-receipt/v1",
    "PASS_VORN_IDEALIZED_ISND7_IINIT1_PAIRED_POST_STEP_ENVELOPE",
    "kz3.idealized-isnd7-iinit1-post-step-restore/v1",
    "kz3.idealized-isnd7-iinit1-post-step-restore-receipt/v1",
    "PASS_IDEALIZED_ISND7_IINIT1_RAW_BIT_RESTORE",
};

}  // namespace

const PairFamilyInfo& pair_family_info(PairFamily family) {
    return family == PairFamily::idealized ? idealized_info : real_info;
}

PairDomain sealed_pair_domain(PairFamily family) { return PairDomain{75, 300, 300, family}; }

// Checks run from coarse to exact, and the first failure decides the message. {0,300,300} reports
// a zero extent, {76,300,300} exceeds the sealed child, and {74,300,300} passes the first two
// checks and fails only the exact-size check.
Result<void> check_pair_domain(const PairDomain& domain) {
    if (domain.nz == 0 || domain.ny == 0 || domain.nx == 0) {
        return fail("child post-step domain contains a zero extent");
    }
    if (domain.ny > 300 || domain.nz > 75 || domain.nx > 300) {
        return fail("child post-step domain exceeds the sealed 75x300x300 child");
    }
    if (domain.nz != 75 || domain.ny != 300 || domain.nx != 300) {
        return fail("admitted child post-step profile requires 75x300x300");
    }
    return {};
}

}  // namespace child_post_step
