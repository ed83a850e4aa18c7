#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cm1_namelist/namelist_document.h"

inline constexpr std::size_t namelist_max_nbytes = 4194304;

// What to do with groups and fields the support schema does not declare, and with text
// outside any group: refuse the namelist (the default), or keep them for the inspection.
enum class UnknownFieldPolicy : std::uint8_t { refuse = 0, report = 1 };

struct UnknownAssignment {
    std::string group;
    std::string field;
    std::string text;  // the literal text; list items joined by ", "
    bool group_declared = false;
};

struct OutsideGroupLine {
    std::string text;
    std::uint64_t line = 0;  // 1-based, in the comment-stripped text
};

using NamelistLiterals = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

struct NamelistParse {
    NamelistDocument document;
    std::vector<UnknownAssignment> unknown;
    std::vector<std::string> group_order;
    std::vector<OutsideGroupLine> outside_groups;
    NamelistLiterals literals;
    UnknownFieldPolicy unknown_policy = UnknownFieldPolicy::refuse;
};

Result<NamelistParse> parse_namelist(std::string_view bytes, UnknownFieldPolicy policy);
// The refuse-policy parse, keeping only the document.
Result<NamelistDocument> parse_namelist_document(std::string_view bytes);

// Drops "!" comments outside quotes; the result always ends with a line feed and a line
// that was only a comment leaves nothing behind.
std::string strip_namelist_comments(std::string_view text);
