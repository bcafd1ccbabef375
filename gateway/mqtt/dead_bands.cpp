/*
 * Resolves each signal's dead band from configured exact names and '*' endings, caching the result
 * per signal id on first lookup. A lookup always reads the id's cached value after filling it
 * once.
 */
#include "dead_bands.h"

#include <algorithm>

namespace xk83t_host {

namespace {

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

DeadBands::DeadBands(const std::map<std::string, double>& configured)
{
    for (const auto& [key, band] : configured) {
        // Keys that start with kDeadBandAnyStart are stored as endings without that character. A
        // lone "*" leaves an empty ending, which matches every name.
        if (!key.empty() && key[0] == kDeadBandAnyStart)
            endings_.emplace_back(key.substr(1), band);
        else
            names_[key] = band;
    }
    // Endings are sorted longest first, stably so that equal lengths keep the map's order; find
    // then takes the first match as the most specific.
    std::stable_sort(endings_.begin(), endings_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

double DeadBands::of(SignalId id) const
{
    if (empty())
        return 0;
    // The cache grows on demand to cover the id. found_ is kept apart from the band because 0 is a
    // valid result.
    if (id >= found_.size()) {
        by_id_.resize(id + 1, 0);
        found_.resize(id + 1, false);
    }
    if (!found_[id]) {
        by_id_[id] = find(signal_name(id));
        found_[id] = true;
    }
    return by_id_[id];
}

double DeadBands::find(const std::string& name) const
{
    if (const auto named = names_.find(name); named != names_.end())
        return named->second;
    for (const auto& [ending, band] : endings_)
        if (ends_with(name, ending))
            return band;
    return 0;
}

}  // namespace xk83t_host
