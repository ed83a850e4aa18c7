// The production-size sample that the slow tests share within one process: generated
// once per test program, with the words of `publish` for either family.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_family.h"
#include "child_post_step/ravell_sample.h"
#include "json/json_access.h"
#include "test_support/test_support.h"

namespace child_post_step {

namespace fs = std::filesystem;

// The sample's static carriers and full-state members are what the checked-in table pins;
// a deployment's own table pins its sealed child, which the sample is not.
inline bool sample_pins_in_force() {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        for (const std::string_view name : child_static_carriers) {
            const Result<std::string> sample = sample_history_carrier_sha256(family, name);
            if (!sample || *sample != child_static_carrier_sha256(family, name)) return false;
        }
    }
    return true;
}

#define SKIP_UNLESS_SAMPLE_PINS()                                                                               \
    do {                                                                                                        \
        if (!sample_pins_in_force())                                                                            \
            GTEST_SKIP() << "this build's deployment table pins a sealed child; the synthetic sample does not " \
                            "pass its static carrier pins";                                                     \
    } while (0)

inline std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

inline std::string field(const JsonValue& object, std::string_view key) {
    const Result<const JsonValue*> member = json_require_key(object, key);
    return member ? (*member)->text : "";
}

class RavellProduction : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sample_dir_ = new TempDir;
        const ProgramRun run = run_program(program_path("ravell_sample_state"), {sample_dir_->path.string()});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        sample_line_ = run.out;
    }
    static void TearDownTestSuite() {
        delete sample_dir_;
        sample_dir_ = nullptr;
    }

    static fs::path sample(std::string_view name) { return sample_dir_->path / name; }
    static JsonValue sample_facts() { return *parse_canonical_json(sample_line_.substr(0, sample_line_.size() - 1)); }

    // The words of `publish` or `publish-idealized` for the sample, history arena and
    // destination given.
    static std::vector<std::string> publish_words(PairFamily family, const fs::path& history_raw,
                                                  const fs::path& destination) {
        const JsonValue facts = sample_facts();
        const std::string history_sha = sha256_of(history_raw);
        std::vector<std::string> words;
        if (family == PairFamily::real) {
            words = {"publish", sample("child-full-state").string()};
        } else {
            words = {"publish-idealized", sample("idealized-authority.json").string(),
                     field(facts, "authority_sha256")};
        }
        const std::vector<std::string> rest = {sample(sample_checkpoint_raw_name).string(),
                                               field(facts, "checkpoint_raw_sha256"),
                                               history_raw.string(),
                                               history_sha,
                                               sample("operator-manifest.json").string(),
                                               field(facts, "operator_sha256"),
                                               sample("scheduler-extension.json").string(),
                                               field(facts, "step"),
                                               field(facts, "model_time_f64_bits"),
                                               field(facts, "mass1_f64_bits"),
                                               destination.string()};
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    }

    static fs::path history_of(PairFamily family) {
        return sample(family == PairFamily::real ? sample_history_real_name : sample_history_idealized_name);
    }

    static std::string sha256_of(const fs::path& path) {
        const std::string key = path.string();
        const ProgramRun run = run_program(find_on_path("sha256sum"), {key});
        return run.out.substr(0, 64);
    }

    // Runs ravell with `words` while `mount` is a private tmpfs of `size` ("600m"), and
    // lists the mount from inside: standard output is "status={exit status}\n" and then
    // what stayed in the mount. Unset when this host gives no private tmpfs.
    static std::optional<ProgramRun> run_ravell_on_tmpfs(const fs::path& mount, std::string_view size,
                                                         const std::vector<std::string>& words) {
        // The tmpfs lives in a private mount namespace and vanishes with the shell.
        std::string script = "mount -t tmpfs -o size=" + std::string(size) +
                             " none \"$1\" || exit 77\nshift\n\"$@\"; echo \"status=$?\"\n";
        script += "ls -A \"" + mount.string() + "\"\n";
        std::vector<std::string> args = {
            "-Urm", "/bin/sh", "-c", script, "sh", mount.string(), program_path("ravell").string()};
        args.insert(args.end(), words.begin(), words.end());
        ProgramRun run = run_program(find_on_path("unshare"), args);
        if (run.exit_status == 77 || run.err.find("unshare:") != std::string::npos) return std::nullopt;
        return run;
    }

    static inline TempDir* sample_dir_ = nullptr;
    static inline std::string sample_line_;
};

}  // namespace child_post_step
