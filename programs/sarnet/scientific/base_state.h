#pragma once

#include <vector>

// The isnd=5 (Weisman-Klemp) base state in hydrostatic balance on the 42 mass levels
// k = 0..41; levels 0 and 41 are the model's quadratic ghost extrapolations.
struct BaseStateProfiles {
    std::vector<float> pi;   // Exner pressure
    std::vector<float> prs;  // pressure (Pa)
    std::vector<float> rho;  // density (kg m-3)
    std::vector<float> thv;  // virtual potential temperature (K)
    std::vector<float> th;   // potential temperature (K)
    std::vector<float> rth;  // 1 / th (K-1)
    std::vector<float> qv;   // water-vapour mixing ratio (kg kg-1)
};

// zh: the 42 mass-level heights (m), index k = 0..41.
BaseStateProfiles compute_base_state(const std::vector<float>& zh);
