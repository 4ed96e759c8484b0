// Calendar arithmetic on civil dates (proleptic Gregorian, any year).
#pragma once

#include <cstdint>

namespace lanwo {

// Days since 1970-01-01 of a civil date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
// The civil date of a day count since 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace lanwo
