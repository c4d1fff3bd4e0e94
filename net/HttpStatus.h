// The HTTP statuses the transfers tell apart.
#pragma once

inline constexpr long kStatusOk = 200;
inline constexpr long kStatusPartial = 206;
