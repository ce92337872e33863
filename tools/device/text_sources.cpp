/*
 * Replays a load's events to find which runs built each entry of a table, then uses those runs to
 * tell leaf values from container text.
 */
#include "device/text_sources.h"

#include <algorithm>

namespace ovel::tools {

TextSources FindTextSources(const LoadRecord& record, loader::TableSlot slot) {
    TextSources sources;
    for (const LoadEvent& event : record.events) {
        if (event.kind == LoadEvent::Kind::kEmptied && slot == loader::TableSlot::kSlot1) {
            // Runs read before the slot-1 table was emptied no longer back any entry.
            sources.clear();
        } else if (event.kind == LoadEvent::Kind::kRead && event.slot == slot) {
            for (const auto& [key, run] : event.runs) sources[key].push_back(run);
        }
    }
    return sources;
}

std::set<std::string> TagsThatFind(const OvelFeatureTable& table, const TextSources& sources) {
    std::set<std::string> tags;
    for (const auto& entry : table) {
        const auto runs = sources.find(entry.first);
        // all_of() is true for an empty range, so a key without runs is kept as a tag by this
        // test.
        if (runs != sources.end() && !runs->second.empty() &&
            std::all_of(runs->second.begin(), runs->second.end(),
                        [](const TextRun& run) { return run.container; })) {
            continue;
        }
        tags.insert(entry.first);
        const size_t comma = entry.first.find(',');
        // "volte,46000" adds "volte" beside the full key.
        if (comma != std::string::npos) tags.insert(entry.first.substr(0, comma));
    }
    return tags;
}

}  // namespace ovel::tools
