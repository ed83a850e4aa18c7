/*
 * Tests how a product page reaches its file: the temporary name png_temporary_path gives each kind
 * of output, and publish_product_page writing the exact expected PNG with mode 0666 less the
 * umask. It also checks the text chunks as pngcheck reads them, and which failures leave the
 * temporary (a refused rename) or nothing (an uncreatable directory, a planted name). Expected
 * bytes are rebuilt from the same page and options through image_text_pairs and encode_png, so
 * publication must add nothing of its own.
 */
#include "render_driver/image_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"
#include "render_driver/image_text_pairs.h"
#include "render_driver/render_history.h"
#include "test_support/test_support.h"

namespace {

TEST(ImagePublication, TemporaryPathReplacesTheExtension) {
    // Only a dot in the last component starts an extension: "x.tar.gz" keeps "x.tar", and "a.b/c"
    // ignores the dot in its directory. A leading dot is part of the name, and a trailing dot's
    // empty extension is replaced. "..", "/" and names ending in "/" are returned as they stand.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"out/storm.png", "out/storm.png.partial-4242"},
        {"out/storm", "out/storm.png.partial-4242"},
        {"frame.jpg", "frame.png.partial-4242"},
        {"x.tar.gz", "x.tar.png.partial-4242"},
        {"a.b/c", "a.b/c.png.partial-4242"},
        {"a/.hidden", "a/.hidden.png.partial-4242"},
        {"storm.", "storm.png.partial-4242"},
        {"..", ".."},
        {"out/..", "out/.."},
        {"/", "/"},
        {"out/", "out/"},
    };
    for (const auto& [output, temporary] : cases)
        EXPECT_EQ(png_temporary_path(output, 4242), temporary) << output;
}

// A page painted with the raster primitives stands in for a product page.
ProductPage test_page() {
    // The displayed plane 1.5, NaN, -3.0 has the finite range -3 to 1.5, with NaN skipped, which
    // the pngcheck test expects to see.
    ProductPage page{new_page(48, 30, 9).value(), {{1.5, NAN, -3.0}}};
    draw_text(page.canvas, 2, 1, "T+600 S", 1, page_colour::title, page_font);
    draw_rect_outline(page.canvas, 4, 12, 40, 15, page_colour::rect_outline);
    return page;
}

LumvexOptions page_options(const std::string& output) {
    LumvexOptions o;
    o.input = "h.ctl";
    o.format = "grads";
    o.output = output;
    o.product = "scalar";
    o.fields = {"th"};
    o.nx = 4;
    o.ny = 3;
    return o;
}

std::string expected_png(const LumvexOptions& o, const ProductPage& page, std::uint64_t record) {
    // Only the first displayed plane is ranged, matching the one plane test_page carries.
    const std::optional<FiniteRange> range = finite_range(page.displayed_planes[0]);
    const std::vector<PngTextPair> pairs = image_text_pairs(o, record, std::span(&range, 1));
    return encode_png({48, 30, page.canvas.bytes}, pairs);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    return names;
}

// The publisher names its temporary with its own pid, which is this test process's pid.
std::string pid_suffix() { return ".png.partial-" + std::to_string(::getpid()); }

TEST(ImagePublication, PublishesAPageUnderItsName) {
    const TempDir dir;
    const ProductPage page = test_page();
    // Two missing directory levels, so the parent and its ancestor must both be created.
    const std::string output = (dir / "deep/er/storm.png").string();
    const LumvexOptions o = page_options(output);
    const Result<std::string> line = publish_product_page(o, 2, page);
    ASSERT_TRUE(line.has_value()) << line.error();
    const std::string png = expected_png(o, page, 2);
    EXPECT_EQ(*line,
              "rendered " + std::to_string(png.size()) + " bytes to " + output + " (nimbrel-lumvex/v1, record 2)");
    EXPECT_EQ(read_file_bytes(output), png);
    // After the rename no temporary is left beside the image.
    EXPECT_FALSE(std::filesystem::exists(dir / ("deep/er/storm" + pid_suffix())));
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    // umask cannot be read without setting it, so it is set to 0 and then restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(ImagePublication, PngcheckReadsThePublishedTexts) {
    NIMBREL_REQUIRE_PEER("pngcheck");
    const TempDir dir;
    const std::string output = (dir / "storm.png").string();
    ASSERT_TRUE(publish_product_page(page_options(output), 2, test_page()).has_value());
    const ProgramRun run = run_program(find_on_path("pngcheck"), {"-vt", output});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    for (const std::string_view shown : {"keyword: Title\n    KZ3 scalar\n", "keyword: Record\n    2\n",
                                         "keyword: FiniteRanges\n    [Some((-3.0, 1.5))]\n", "No errors detected"}) {
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    }
}

// A bare name has no parent to create; the directory listing shows only the image, with no
// temporary beside it.
TEST(ImagePublication, BareOutputNameStaysInTheWorkingDirectory) {
    const TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    const Result<std::string> line = publish_product_page(page_options("image.png"), 0, test_page());
    std::filesystem::current_path(before);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"image.png"});
}

TEST(ImagePublication, ReplacesAnExistingImage) {
    const TempDir dir;
    const std::string output = (dir / "storm.png").string();
    // The old contents are replaced whole by the rename.
    write_file_bytes(output, "an older image");
    const ProductPage page = test_page();
    ASSERT_TRUE(publish_product_page(page_options(output), 1, page).has_value());
    EXPECT_EQ(read_file_bytes(output), expected_png(page_options(output), page, 1));
}

// With a directory at the output name, the temporary is created, written and synced, and only the
// rename fails (EISDIR). The temporary is left holding the full PNG.
TEST(ImagePublication, AnOutputThatIsAFolderKeepsTheTemporary) {
    const TempDir dir;
    const std::string output = (dir / "storm.png").string();
    std::filesystem::create_directory(output);
    const std::string temporary = (dir / ("storm" + pid_suffix())).string();
    const ProductPage page = test_page();
    const Result<std::string> line = publish_product_page(page_options(output), 0, page);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), "publish " + temporary + " -> " + output + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file_bytes(temporary), expected_png(page_options(output), page, 0));
}

// A path component is a regular file, so directory creation fails before any temporary exists, and
// the folder keeps only "file".
TEST(ImagePublication, AnUncreatableFolderLeavesNothing) {
    const TempDir dir;
    write_file_bytes(dir / "file", "x");
    const std::string output = (dir / "file/sub/storm.png").string();
    const Result<std::string> line = publish_product_page(page_options(output), 0, test_page());
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(),
              "create output directory " + (dir / "file/sub").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"file"});
}

// Whatever waits at the temporary's predictable name, a file or a link to someone else's
// file, is refused and left as it was; the output is not made.
TEST(ImagePublication, APlantedFileOrLinkIsNeverWritten) {
    const TempDir dir;
    const std::string output = (dir / "storm.png").string();
    const std::filesystem::path temporary = dir / ("storm" + pid_suffix());
    const std::filesystem::path victim = dir / "victim";
    write_file_bytes(victim, "precious");
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "link" : "file");
        if (as_link) {
            // The link points at victim; the exclusive, no-follow create refuses it with EEXIST
            // instead of writing through it.
            std::filesystem::create_symlink(victim, temporary);
        } else {
            write_file_bytes(temporary, "planted");
        }
        const Result<std::string> line = publish_product_page(page_options(output), 0, test_page());
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error(), "create " + temporary.string() + ": File exists (os error 17)");
        EXPECT_EQ(read_file_bytes(as_link ? victim : temporary), as_link ? "precious" : "planted");
        EXPECT_FALSE(std::filesystem::exists(output));
        // The planted name is removed, so the next pass starts from an empty slot.
        std::filesystem::remove(temporary);
    }
}

}  // namespace
