#pragma once

#include <string_view>

#include "json/json.h"

// The member of an object whose exact key set was checked before, so the lookup cannot
// miss; a miss reads as JSON null, which every typed read then refuses.
inline const JsonValue& checked_member(const JsonValue& object, std::string_view key) {
    for (const JsonMember& m : object.members) {
        if (m.key == key) return m.value;
    }
    static const JsonValue missing;
    return missing;
}
