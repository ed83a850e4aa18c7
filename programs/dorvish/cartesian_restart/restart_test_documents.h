#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cartesian_restart/restart_build.h"

// Small inventory documents for the restart tests, built member by member so each case
// changes exactly what it is about and stays canonical otherwise.

// The nine members of a valid inventory as raw JSON value texts, keyed by member name;
// its carriers are a ("<f4", [2, 3]) and b ("<f8", [4]).
std::map<std::string, std::string> inventory_members();

// The members as one canonical object text (std::map keeps byte order of keys). A change
// with an empty value text drops that member.
std::string inventory_text(const std::map<std::string, std::string>& changes = {});

// A carriers array of one carrier object per entry, each given as its raw member texts.
std::string carrier_text(std::string_view dtype, std::string_view name, std::string_view shape);

inline const std::string small_scheduler_text =
    R"({"entries":{"next_stage":"solve1","rk_substep":0},"schema":"kz3.cartesian-restart-scheduler/v1"})";

// A small restart in `dir`: inventory.json (the two-carrier inventory above), scheduler.json
// and raw.f32le, a 56-byte arena whose words hold a NaN with payload bits, a negative zero
// and a subnormal in both dtypes. The inputs seal it at step 3 with dt 0.1 into
// restart.cm1fcp, with domain locations -0 and -2.5 and a dry mass of 1.0.
struct SmallRestart {
    std::string arena;
    RestartBuildInputs inputs;
};
SmallRestart small_restart(const std::filesystem::path& dir);

// The build receipt, the restore manifest and the restore receipt that the independent
// oracle (cartesian_restart_oracle.py) derives from the files of a build of `inputs`, whose
// inventory and scheduler blob lie in `dir` and whose artifact exists.
std::vector<std::string> oracle_documents(const std::filesystem::path& dir, const RestartBuildInputs& inputs);
