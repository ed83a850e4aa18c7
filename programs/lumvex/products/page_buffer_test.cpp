// The displayed planes are as large as a level of the grid the input declared: one the host
// does not give is refused by name, never ended through std::bad_alloc.
#include <gtest/gtest.h>

#include <cstdio>

#include "products/product_page.h"
#include "test_support/fault_injection.h"

namespace {

LumvexOptions plane_options(std::string product, std::vector<std::string> fields) {
    LumvexOptions o;
    o.format = "grads";
    o.product = std::move(product);
    o.fields = std::move(fields);
    o.nx = 1000;
    o.ny = 1000;
    o.nz = 1;
    return o;
}

// The volumes exist before the limit; the product stage's first own buffer is a plane,
// which an address-space limit with a megabyte to spare does not give.
TEST(PageBuffers, APlaneTheHostDoesNotGiveIsRefusedByName) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator stops the process instead of failing a malloc";
#else
    const LumvexOptions cases[] = {
        plane_options("scalar", {"th"}),                       // the level plane
        plane_options("reflectivity", {"dbz"}),                // the column maximum
        plane_options("storm-fusion", {"dbz", "w", "zvort"}),  // the first of three
    };
    for (const LumvexOptions& o : cases) {
        SCOPED_TRACE(o.product);
        const std::vector<FieldVolume> volumes(o.fields.size(), FieldVolume(o.nx * o.ny, 1.0));
        EXPECT_TRUE(holds_in_child([&] {
            if (!limit_address_space_growth(std::size_t{1} << 20)) return false;
            const Result<ProductPage> page = paint_product_page(o, volumes, 0);
            if (!page.has_value() &&
                page.error() == "displayed plane needs a 8000000-byte buffer, which this host did not give back") {
                return true;
            }
            std::fprintf(stderr, "got: %s\n", page ? "a page" : page.error().c_str());
            return false;
        }));
    }
#endif
}

}  // namespace
