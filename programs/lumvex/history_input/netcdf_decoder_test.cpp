/*
 * Tests for the NetCDF decoder runner, run against fake decoders that are shell scripts in a fresh
 * temporary folder, with TMPDIR pointed at an empty folder of its own. Table-driven cases feed
 * `load_netcdf_field` and compare either the loaded values bit for bit or the exact refusal text.
 * After every case the test checks that the TMPDIR folder is empty again, so the private decoder
 * directory is removed on success and on failure alike. The last test calls
 * `remove_decoder_temp_dir` directly on paths that must be left alone and on paths that must go.
 */
#include "history_input/netcdf_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>

#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope and puts the old value back.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string variable, const std::string& value) : name(std::move(variable)) {
        // The old value is copied out before `setenv`, which may reuse the storage that `getenv`
        // pointed into; with no old value the destructor unsets the variable instead.
        if (const char* was = std::getenv(name.c_str())) old = was;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

struct ScopedWorkingDir {
    // The member initializer runs before the constructor body, so `old` holds the folder from
    // before the change.
    fs::path old = fs::current_path();
    explicit ScopedWorkingDir(const fs::path& dir) { fs::current_path(dir); }
    ~ScopedWorkingDir() { fs::current_path(old); }
};

struct ScopedUmask {
    mode_t old;
    // `umask` returns the previous mask, which the destructor puts back; a mask of 0 lets the test
    // show that the 0700 given to `mkdir` is what protects the decoder's folder.
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
};

void write_program(const fs::path& path, std::string_view body) {
    write_file_bytes(path, "#!/bin/sh\n" + std::string(body));
    // Owner read, write and execute only, so the script can be run directly; a file written
    // without this step cannot be launched.
    fs::permissions(path, fs::perms::owner_all);
}

std::string f64_bytes(std::initializer_list<double> values) {
    std::string bytes;
    for (const double v : values) {
        // Bytes go out low byte first, matching the little-endian slab the loader expects; 1.0
        // (bits 0x3FF0000000000000) becomes six zero bytes, then F0, then 3F.
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int b = 0; b < 8; ++b)
            bytes.push_back(static_cast<char>(bits >> (8 * b)));
    }
    return bytes;
}

// The folder every case runs in: a history file, the slabs the fakes copy, an empty
// TMPDIR, and a PATH folder holding another program named like the bare-name decoder.
struct DecoderFixture {
    TempDir dir;
    std::string history = (dir / "history.nc").string();
    fs::path tmp = dir / "tmp";
    DecoderFixture() {
        write_file_bytes(history, "CDF");
        write_file_bytes(dir / "slab.bin", f64_bytes({1.5, -0.0, NAN, 1e300}));
        write_file_bytes(dir / "other.bin", f64_bytes({7.0}));
        fs::create_directory(tmp);
        fs::create_directory(dir / "path");
        // The working-folder qorvel copies the four-value slab and the PATH one copies the single
        // 7.0, so the size of the result shows which program ran.
        write_program(dir / "qorvel", "cp " + (dir / "slab.bin").string() + " \"$3/values.f64le\"\n");
        write_program(dir / "path" / "qorvel", "cp " + (dir / "other.bin").string() + " \"$3/values.f64le\"\n");
        // Exists only on the search path, never beside the history.
        write_program(dir / "path" / "elsewhere", "cp " + (dir / "other.bin").string() + " \"$3/values.f64le\"\n");
    }
    LumvexOptions options(std::string decoder) const {
        LumvexOptions o;
        o.input = history;
        o.decoder = std::move(decoder);
        // One field, "w", which the first protocol case expects as the fourth argument.
        o.fields = {"w"};
        return o;
    }
};

struct ProtocolCase {
    std::string_view what;
    // With no body, the case uses the path of a decoder that does not exist.
    std::string body;                // of the fake decoder; "" for none at all
    std::vector<double> values;      // when accepted
    std::string message;             // when refused ("{dir}" and "{tmp}" are filled in)
    // The directory name holds the pid and a clock reading, so only its prefix and this ending are
    // compared.
    std::string_view message_end{};  // when the refusal names the decoder's own folder
};

std::string filled(std::string text, const DecoderFixture& f) {
    // Each key is searched again from the start after every replacement, so all its occurrences
    // are filled.
    for (const auto& [key, value] : {std::pair{"{dir}", f.dir.path.string()}, std::pair{"{tmp}", f.tmp.string()}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, std::string_view(key).size(), value);
    }
    return text;
}

// `$3` is the directory argument of `decoder dump INPUT DIRECTORY FIELD`.
const std::string copy_slab = "cp {dir}/slab.bin \"$3/values.f64le\"\n";

const ProtocolCase protocol_cases[] = {
    {"values.f64le beside notes.txt, under the protocol's arguments and a closed standard input",
     "[ \"$1 $2 $4\" = \"dump {dir}/history.nc w\" ] || { echo \"arguments: $*\" >&2; exit 9; }\n"
     "[ -z \"$(cat)\" ] || { echo 'standard input is not empty' >&2; exit 9; }\n"
     "[ \"$(stat -c %a \"$3\")\" = 700 ] || { echo \"mode $(stat -c %a \"$3\")\" >&2; exit 9; }\n"
     "case \"$3\" in {tmp}/nimbrel-lumvex-*) ;; *) echo \"folder $3\" >&2; exit 9;; esac\n" +
         copy_slab + "echo notes > \"$3/notes.txt\"\n",
     {1.5, -0.0, NAN, 1e300}, ""},
    {"two slabs", "touch \"$3/a.f64\" \"$3/b.f64le\"\n", {},
     "Vorn decoder emitted 2 f64 slab(s) for one variable; expected one"},
    {"no slab", "exit 0\n", {}, "Vorn decoder emitted 0 f64 slab(s) for one variable; expected one"},
    {"X.F64 is not a slab", "touch \"$3/X.F64\" \"$3/.f64\" \"$3/f64\"\n", {},
     "Vorn decoder emitted 0 f64 slab(s) for one variable; expected one"},
    {"X.F64 beside a slab", copy_slab + "touch \"$3/X.F64\"\n", {1.5, -0.0, NAN, 1e300}, ""},
    {"exit 1 after both streams", "echo 'bad var' >&2\necho done\n" + copy_slab + "exit 1\n", {},
     "Vorn NetCDF decode of \"w\" failed: bad vardone"},
    {"a traceback over several lines stays one line",
     "printf 'Traceback:\\r\\n  line 3\\nKeyError\\rw\\n\\n' >&2\nprintf 'out\\nput\\n'\nexit 1\n", {},
     "Vorn NetCDF decode of \"w\" failed: Traceback:   line 3 KeyError wout put"},
    {"death by a signal", "printf '  dying\\n\\n' >&2\nkill -KILL $$\n", {}, "Vorn NetCDF decode of \"w\" failed: dying"},
    {"a slab of 20 bytes", "head -c 20 /dev/zero > \"$3/x.f64\"\n", {},
     "decoded slab has 20 bytes, not a whole number of f64 values"},
    {"a slab that is a FIFO", "mkfifo \"$3/x.f64le\"\n", {}, "", "/x.f64le: not a regular file"},
    {"a slab that is a link", "ln -s {dir}/slab.bin \"$3/x.f64le\"\n", {}, "",
     "/x.f64le: Too many levels of symbolic links (os error 40)"},
    {"a missing decoder", "", {}, "Vorn NetCDF decoder does not exist: {dir}/missing"},
};

void expect_case(const DecoderFixture& f, const ProtocolCase& c, const Result<FieldVolume>& loaded) {
    if (c.message.empty() && c.message_end.empty()) {
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        ASSERT_EQ(loaded->size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>((*loaded)[i]), std::bit_cast<std::uint64_t>(c.values[i]));
        return;
    }
    ASSERT_FALSE(loaded.has_value());
    if (!c.message_end.empty()) {
        EXPECT_TRUE(loaded.error().starts_with("read decoded slab " + f.tmp.string() + "/nimbrel-lumvex-" +
                                               std::to_string(::getpid()) + "-"))
            << loaded.error();
        EXPECT_TRUE(loaded.error().ends_with(c.message_end)) << loaded.error();
        return;
    }
    EXPECT_EQ(loaded.error(), filled(c.message, f));
}

TEST(NetcdfDecoder, FollowsTheProtocolAndLeavesTheTemporaryFolderEmpty) {
    // A trailing slash on TMPDIR must not stop the removal, because paths are compared by
    // component.
    for (const std::string_view tmpdir_end : {"", "/"}) {
        for (const ProtocolCase& c : protocol_cases) {
            SCOPED_TRACE(std::string(c.what) + ", TMPDIR ending \"" + std::string(tmpdir_end) + "\"");
            // A fresh fixture per case keeps each decoder folder and each check independent.
            const DecoderFixture f;
            const ScopedEnv tmpdir("TMPDIR", f.tmp.string() + std::string(tmpdir_end));
            const ScopedUmask permissive(0);
            std::string decoder = (f.dir / "missing").string();
            if (!c.body.empty()) {
                decoder = (f.dir / "decoder").string();
                write_program(decoder, filled(c.body, f));
            }
            expect_case(f, c, load_netcdf_field(f.options(decoder), "w"));
            EXPECT_TRUE(fs::is_empty(f.tmp));
        }
    }
}

TEST(NetcdfDecoder, RunsTheDecoderThatWasChecked) {
    const DecoderFixture f;
    const ScopedEnv tmpdir("TMPDIR", f.tmp.string());
    const ScopedEnv path("PATH", (f.dir / "path").string() + ":" + std::getenv("PATH"));
    // The bare name must resolve against this folder and not through the prepended PATH.
    const ScopedWorkingDir here(f.dir.path);
    // qorvel is in the working folder and on the search path: the one checked runs.
    const Result<FieldVolume> bare = load_netcdf_field(f.options("qorvel"), "w");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    // Four values, not one, so the working-folder qorvel ran and the PATH one did not.
    EXPECT_EQ(bare->size(), 4u);
    EXPECT_EQ(bare->front(), 1.5);
    // elsewhere is only on the search path, so it does not exist for lumvex.
    const Result<FieldVolume> absent = load_netcdf_field(f.options("elsewhere"), "w");
    ASSERT_FALSE(absent.has_value());
    // The existence check is a `stat` relative to the working folder, so a name found only on PATH
    // is reported missing.
    EXPECT_EQ(absent.error(), "Vorn NetCDF decoder does not exist: elsewhere");
    EXPECT_TRUE(fs::is_empty(f.tmp));
}

TEST(NetcdfDecoder, RefusesBeforeAndAroundTheRun) {
    const DecoderFixture f;
    // Written without execute permission, so `stat` passes but the launch fails with EACCES.
    write_file_bytes(f.dir / "not-executable", "#!/bin/sh\nexit 0\n");
    const struct {
        std::string_view what;
        std::string tmpdir, history, decoder, message;
    } cases[] = {
        {"a missing history", f.tmp.string(), (f.dir / "none.nc").string(), (f.dir / "qorvel").string(),
         "history does not exist: " + (f.dir / "none.nc").string()},
        {"a missing TMPDIR", (f.dir / "gone").string(), f.history, (f.dir / "qorvel").string(), ""},
        {"a decoder that cannot run", f.tmp.string(), f.history, (f.dir / "not-executable").string(),
         "launch " + (f.dir / "not-executable").string() + ": Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        LumvexOptions o = f.options(c.decoder);
        o.input = c.history;
        const Result<FieldVolume> loaded = load_netcdf_field(o, "w");
        ASSERT_FALSE(loaded.has_value());
        if (c.message.empty()) {
            EXPECT_TRUE(loaded.error().starts_with("create temporary directory " + c.tmpdir + "/nimbrel-lumvex-"));
            EXPECT_TRUE(loaded.error().ends_with(": No such file or directory (os error 2)")) << loaded.error();
        } else {
            EXPECT_EQ(loaded.error(), c.message);
        }
        // Nothing must be left in the fixture's tmp folder, which a missing TMPDIR never touches.
        EXPECT_TRUE(fs::is_empty(f.tmp));
    }
}

// A product that draws one level keeps that window of the slab alone; the rest passes
// through a small buffer (the slab here is three times its size) and is still judged whole.
TEST(NetcdfDecoder, KeepsOnlyTheWindowButReadsTheWholeSlab) {
    const DecoderFixture f;
    const ScopedEnv tmpdir("TMPDIR", f.tmp.string());
    // 400000 values make 3,200,000 bytes, about three times the 1 MiB (1,048,576-byte)
    // pass-through buffer; the ragged slab adds 4 bytes for 3,200,004.
    constexpr std::uint64_t value_count = 400000;
    std::string slab;
    for (std::uint64_t i = 0; i < value_count; ++i)
        slab += f64_bytes({static_cast<double>(i)});
    write_file_bytes(f.dir / "long.bin", slab);
    write_file_bytes(f.dir / "ragged.bin", slab + "1234");
    write_program(f.dir / "long", "cp " + (f.dir / "long.bin").string() + " \"$3/values.f64le\"\n");
    write_program(f.dir / "ragged", "cp " + (f.dir / "ragged.bin").string() + " \"$3/values.f64le\"\n");
    const struct {
        SlabWindow asked, kept;
    } cases[] = {
        {{0, value_count}, {0, value_count}},
        {{150000, 1000}, {150000, 1000}},
        {{0, 300000}, {0, 300000}},
        {{value_count - 1, 1}, {value_count - 1, 1}},
        {{0, 0}, {0, 0}},
        {{value_count - 10, 20}, {0, 0}},  // past the end: nothing is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked.first) + "+" + std::to_string(c.asked.count));
        std::uint64_t seen_count = 0;
        const Result<DecodedSlab> loaded =
            load_netcdf_field(f.options((f.dir / "long").string()), "w", [&](std::uint64_t count) {
                seen_count = count;
                return c.asked;
            });
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        // The choice is made from the real count of the whole slab.
        EXPECT_EQ(seen_count, value_count);
        EXPECT_EQ(loaded->value_count, value_count);
        EXPECT_EQ(loaded->window, c.kept);
        ASSERT_EQ(loaded->values.size(), c.kept.count);
        // Slab value i holds i, so kept value i must equal first + i; stepping by 997 samples the
        // window.
        for (std::uint64_t i = 0; i < c.kept.count; i += 997)
            ASSERT_EQ(loaded->values[i], static_cast<double>(c.kept.first + i));
        if (c.kept.count > 0) EXPECT_EQ(loaded->values.back(), static_cast<double>(c.kept.first + c.kept.count - 1));

        const Result<DecodedSlab> ragged =
            load_netcdf_field(f.options((f.dir / "ragged").string()), "w", [&](std::uint64_t) { return c.asked; });
        ASSERT_FALSE(ragged.has_value());
        // Whatever window is asked, the ragged slab is read to its end and refused for its size.
        EXPECT_EQ(ragged.error(), "decoded slab has 3200004 bytes, not a whole number of f64 values");
        EXPECT_TRUE(fs::is_empty(f.tmp));
    }
}

TEST(NetcdfDecoder, RemovesOnlyItsOwnFolderInTheTemporaryDirectory) {
    const TempDir dir;
    const fs::path tmp = dir / "tmp";
    const ScopedEnv tmpdir("TMPDIR", tmp.string());
    const std::string own = "nimbrel-lumvex-" + std::to_string(::getpid()) + "-";
    // The next pid's prefix, so its folder must survive.
    const std::string other = "nimbrel-lumvex-" + std::to_string(::getpid() + 1) + "-1";
    fs::create_directories(tmp / other);
    fs::create_directories(dir / "elsewhere" / (own + "1"));
    fs::create_directories(dir / "target");
    write_file_bytes(dir / "target" / "kept", "x");
    // A link to a folder outside TMPDIR; removing it must leave target/kept in place.
    fs::create_directory_symlink(dir / "target", tmp / (own + "link"));
    fs::create_directories(tmp / (own + "2") / "deep" / "er");
    write_file_bytes(tmp / (own + "2") / "deep" / "f.f64le", "x");
    // A link deep inside the tree must be removed, not followed.
    fs::create_directory_symlink(dir / "target", tmp / (own + "2") / "deep" / "to-target");
    fs::create_directories(tmp / (own + "3"));

    const struct {
        std::string path;
        fs::path gone;  // empty: nothing may go
    } cases[] = {
        {(tmp / other).string(), {}},
        {(dir / "elsewhere" / (own + "1")).string(), {}},
        {tmp.string() + "/./" + own + "1/..", {}},
        {tmp.string(), {}},
        {(tmp / (own + "link")).string(), tmp / (own + "link")},
        {(tmp / (own + "2")).string(), tmp / (own + "2")},
        {tmp.string() + "//" + own + "3/", tmp / (own + "3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        remove_decoder_temp_dir(c.path);
        if (!c.gone.empty()) {
            // `symlink_status` also detects a dangling link left in place.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone)));
        }
        EXPECT_TRUE(fs::exists(tmp / other));
        EXPECT_TRUE(fs::exists(dir / "elsewhere" / (own + "1")));
        EXPECT_EQ(read_file_bytes(dir / "target" / "kept"), "x");
    }
    // Only the other process's folder is left in TMPDIR.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
}

}  // namespace
