#pragma once
// Bounds of the tests that time the tool. A build with the address and
// undefined-behaviour sanitizers (ENVIOYUX_SANITIZED) runs the same code a
// few times slower, so its bounds are wider by that much; a plain build
// keeps the bound as written.

namespace testsupport {

#ifdef ENVIOYUX_SANITIZED
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

// The bound in milliseconds for this build.
constexpr long long TimeBoundMs(long long plainBuildMs) { return plainBuildMs * kSlowdown; }

} // namespace testsupport
