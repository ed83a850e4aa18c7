#pragma once

#include <map>
#include <string>
#include <string_view>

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
