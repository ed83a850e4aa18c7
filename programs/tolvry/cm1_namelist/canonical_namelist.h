#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "cm1_namelist/namelist_document.h"

// One spelling per namelist: groups and fields in name order, lower case, one assignment a
// line, REALs in positional shortest round-trip digits. A document without groups is "".
std::string render_canonical_namelist(const NamelistDocument& document);

// Proves that the canonical text reads back to the same typed assignments (bit for bit) and
// the same document.
Result<void> normalize_round_trip(const NamelistDocument& document);

std::uint64_t count_assignments(const NamelistDocument& document);

// The one-line receipt of a normalize run, without its line feed.
std::string normalize_receipt_text(const NamelistDocument& document);
