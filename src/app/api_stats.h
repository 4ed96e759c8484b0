// The statistics board: totals, the last seven days, per-account counts and the newest
// publishes, from the publish ledger.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "mp/types.h"

namespace lanwo::app {

// The statistics answer for the ledger entries and accounts, with "today" taken as the local
// date of nowUnix (seconds since 1970). Never fails.
Json statsView(const std::vector<mp::LedgerEntry>& entries, const std::vector<mp::Account>& accounts,
               int64_t nowUnix);

}  // namespace lanwo::app
