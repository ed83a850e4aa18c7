#include "products/product_page.h"

#include "base/messages.h"

Result<ProductPage> paint_product_page(const LumvexOptions& options, std::span<const FieldVolume>, std::uint64_t) {
    return fail("product " + quoted(options.product) + " cannot be painted: the storm product pages are not built yet");
}
