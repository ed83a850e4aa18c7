#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cm1_namelist/namelist_document.h"

inline constexpr std::size_t binding_max_nbytes = 524288;

struct NamelistBinding {
    std::string binding_json;
    std::string binding_sha256;
    std::string document_sha256;
    std::vector<std::string> blockers;
};

// The stored value of group.field (names in any case), or nothing.
std::optional<NamelistValue> lookup_namelist_value(const NamelistGroups& groups, std::string_view group,
                                                   std::string_view field);

// The capabilities the namelist switches on that no checkpoint can carry yet, as codes in
// byte order; the missing carrier contract for arbitrary configurations is always one.
std::vector<std::string> checkpoint_blockers(const NamelistGroups& groups);

Result<NamelistBinding> build_binding_json(const NamelistDocument& document);

// Always refuses in this version, naming the blockers.
Result<void> check_checkpoint_admission(const NamelistGroups& groups);

// The one-line receipt of a bind run, without its line feed.
std::string binding_receipt_text(const NamelistBinding& binding);
