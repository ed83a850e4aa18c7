/*
 * Writes a synthetic Cartesian restart into a directory: an inventory JSON of carriers whose
 * shapes come from the grid, a fixed scheduler JSON, and an arena of carrier words from
 * deterministic sample streams. write_cartesian_sample_state checks the extents, parses its own
 * inventory back and checks that its layout fits before any file is written. Each written path is
 * recorded in CreatedPaths, marked kept only once every write has succeeded. The arena writer
 * fills each carrier piece by piece through a callback: stream words first, binary64 carriers
 * widened from them, then the special values at elements 1 to 3.
 */
#include "cartesian_restart/cartesian_sample.h"

#include <bit>
#include <span>
#include <vector>

#include "base/created_paths.h"
#include "base/new_file.h"
#include "cartesian_restart/restart_contract.h"
#include "cartesian_restart/restart_inventory.h"
#include "cartesian_restart/restart_layout.h"
#include "json/json.h"
#include "sample_words/sample_arena.h"
#include "sample_words/sample_words.h"
#include "sha256/sha256.h"

namespace {

struct SampleCarrier {
    std::string_view name;
    RestartDtype dtype;
    std::vector<std::uint64_t> shape;
};

// Listed in strict name order, as the inventory requires.
std::vector<SampleCarrier> sample_carriers(const CartesianSampleGrid& g) {
    using enum RestartDtype;
    // u3d gets one extra x face, v3d one extra y row, w3d and tke3d one extra level, and q3d a
    // leading extent of 3; the shapes of asq, bsq and qbudget do not depend on the grid.
    return {
        {"asq", f8, {6}},
        {"bsq", f8, {6}},
        {"mass.column", f8, {g.ny, g.nx}},
        {"pp3d", f4, {g.nz, g.ny, g.nx}},
        {"prs", f4, {g.nz, g.ny, g.nx}},
        {"q3d", f4, {3, g.nz, g.ny, g.nx}},
        {"qbudget", f8, {10}},
        {"rain", f4, {g.ny, g.nx}},
        {"rho", f4, {g.nz, g.ny, g.nx}},
        {"th3d", f4, {g.nz, g.ny, g.nx}},
        {"tke3d", f4, {g.nz + 1, g.ny, g.nx}},
        {"u3d", f4, {g.nz, g.ny, g.nx + 1}},
        {"v3d", f4, {g.nz, g.ny + 1, g.nx}},
        {"w3d", f4, {g.nz + 1, g.ny, g.nx}},
    };
}

// Stream words of elements [first, first + words.size() / 2) widened to binary64, low word first.
void fill_f8_sample_words(std::string_view stream, std::uint64_t first, std::span<std::uint32_t> words) {
    // The first half of the piece receives the binary32 stream words; the loop below spreads them
    // over the whole piece as binary64 pairs.
    const std::size_t elements = words.size() / 2;
    fill_sample_words(stream, first, words.first(elements));
    // Backwards, so each word is widened before its pair overwrites it.
    for (std::size_t i = elements; i-- > 0;) {
        // Widening is exact; with three elements, word 2 goes to words 4 and 5, word 1 to 2 and 3,
        // and word 0 to 0 and 1, low half first.
        const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(words[i])));
        words[2 * i] = static_cast<std::uint32_t>(bits);
        words[2 * i + 1] = static_cast<std::uint32_t>(bits >> 32);
    }
}

// Puts the special values at elements 1, 2 and 3 where they fall inside this piece.
void place_special_words(RestartDtype dtype, std::uint64_t element_count, std::uint64_t first_element,
                         std::span<std::uint32_t> words) {
    // Carriers with fewer than four elements get no special values.
    if (element_count < 4) return;
    const std::uint64_t words_per_element = dtype == RestartDtype::f8 ? 2 : 1;
    for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint64_t element = k + 1;
        // This piece holds words.size() / words_per_element elements starting at first_element;
        // special elements outside that range are skipped.
        if (element < first_element || element >= first_element + words.size() / words_per_element) continue;
        // The special element's offset in words within this piece.
        const std::size_t at = static_cast<std::size_t>((element - first_element) * words_per_element);
        if (dtype == RestartDtype::f4) {
            words[at] = sample_f4_special_words[k];
            continue;
        }
        // A binary64 special value is stored low 32 bits first, matching the widened stream words.
        words[at] = static_cast<std::uint32_t>(sample_f8_special_words[k]);
        words[at + 1] = static_cast<std::uint32_t>(sample_f8_special_words[k] >> 32);
    }
}

// The product of the extents; an empty shape counts as one element.
std::uint64_t element_count_of(const RestartCarrier& carrier) {
    std::uint64_t element_count = 1;
    for (const std::uint64_t extent : carrier.shape)
        element_count *= extent;
    return element_count;
}

std::uint64_t words_per_element(RestartDtype dtype) { return dtype == RestartDtype::f8 ? 2 : 1; }

// The words of one piece of a carrier: its stream, binary64 elements widened from it, and
// the special values where they fall. Pieces start on an element (they hold an even
// number of words).
void fill_carrier_words(const RestartCarrier& carrier, std::uint64_t first_word, std::span<std::uint32_t> words) {
    // The element index where the piece starts; for binary64 carriers the word offset must be
    // even.
    const std::uint64_t first = first_word / words_per_element(carrier.dtype);
    if (carrier.dtype == RestartDtype::f8) {
        fill_f8_sample_words(carrier.name, first, words);
    } else {
        fill_sample_words(carrier.name, first, words);
    }
    // Special values are placed after the stream fill, so they overwrite the stream at those
    // elements.
    place_special_words(carrier.dtype, element_count_of(carrier), first, words);
}

}  // namespace

// The inventory text is canonical JSON built from the carrier list, fixed spacing of 100, 250 and
// 250 m, dt 0.5, and digests of fixed identity strings.
std::string cartesian_sample_inventory(const CartesianSampleGrid& grid) {
    JsonValue carriers = json_array();
    for (const SampleCarrier& carrier : sample_carriers(grid)) {
        JsonValue entry = json_object();
        json_object_add(entry, "dtype", json_string(restart_dtype_text(carrier.dtype)));
        json_object_add(entry, "name", json_string(carrier.name));
        json_object_add(entry, "shape", u64_list_to_json(carrier.shape));
        carriers.elements.push_back(std::move(entry));
    }
    JsonValue spacing = json_array();
    for (const double metres : {100.0, 250.0, 250.0})
        spacing.elements.push_back(f64_json_string(metres));
    JsonValue inventory = json_object();
    json_object_add(inventory, "carriers", std::move(carriers));
    json_object_add(inventory, "dt_f64_bits", f64_json_string(0.5));
    json_object_add(inventory, "grid_shape_zyx", u64_list_to_json(std::vector{grid.nz, grid.ny, grid.nx}));
    json_object_add(inventory, "grid_spacing_m_f64_bits", std::move(spacing));
    json_object_add(inventory, "identity_sha256", json_string(sha256_hex("nimbrel-cm1 cartesian sample runtime")));
    json_object_add(inventory, "lane", json_string("cartesian"));
    json_object_add(inventory, "model", json_string("KZ3"));
    json_object_add(inventory, "schema", json_string(restart_inventory_schema));
    json_object_add(inventory, "source_identity_sha256",
                    json_string(sha256_hex("nimbrel-cm1 cartesian sample source")));
    return json_to_canonical_string(inventory);
}

std::string cartesian_sample_scheduler() {
    return R"({"entries":{"radiation.next_step":60,"rk.stages":3,"sample.origin":"deterministic synthetic )"
           R"(Cartesian state","stats.next_step":12,"writeout.next_step":120},)"
           R"("schema":"kz3.cartesian-restart-scheduler/v1"})";
}

Result<void> write_cartesian_sample_state(std::string_view directory, const CartesianSampleGrid& grid) {
    // Each of nz, ny and nx must be between 1 and cartesian_sample_max_extent; one message covers
    // all three.
    for (const std::uint64_t extent : {grid.nz, grid.ny, grid.nx}) {
        if (extent == 0 || extent > cartesian_sample_max_extent) {
            return fail("sample grid extents must be 1 through " + std::to_string(cartesian_sample_max_extent));
        }
    }
    const std::string inventory_text = cartesian_sample_inventory(grid);
    // Parsing its own text puts the inventory through the same checks as any restart; the arena is
    // then built from the parsed carriers.
    const Result<RestartInventory> inventory = parse_restart_inventory(inventory_text);
    if (!inventory) return fail(inventory.error());
    // The whole registry must fit one restart: the layout refuses what the build would.
    if (const Result<std::string> layout = restart_layout_json(*inventory); !layout) return fail(layout.error());
    const std::string dir(directory);
    CreatedPaths created;
    const std::pair<std::string, std::string> documents[] = {{dir + "/INVENTORY.json", inventory_text},
                                                             {dir + "/SCHEDULER.json", cartesian_sample_scheduler()}};
    for (const auto& [path, text] : documents) {
        // Each document must be a new file; a path is added to created only after its write
        // succeeded.
        if (Result<void> r = write_new_file_synced(path, text); !r) return r;
        created.add_file(path);
    }
    std::vector<std::uint64_t> word_counts;
    // Word counts follow the parsed inventory's carrier order, two words per binary64 element.
    for (const RestartCarrier& carrier : inventory->carriers)
        word_counts.push_back(element_count_of(carrier) * words_per_element(carrier.dtype));
    // The callback receives a carrier index into the parsed inventory and a word offset within
    // that carrier.
    const auto fill = [&](std::size_t carrier, std::uint64_t first, std::span<std::uint32_t> words) {
        fill_carrier_words(inventory->carriers[carrier], first, words);
    };
    if (Result<std::string> r =
            write_sample_arena(dir + "/" + std::string(cartesian_sample_arena_name), word_counts, fill, created);
        !r) {
        return fail(r.error());
    }
    // Setting is_kept only here means it stays unset on every early return above.
    created.is_kept = true;
    return {};
}
