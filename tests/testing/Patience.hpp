#pragma once

namespace orvalis::test {

// How long a test waits for an event it needs before it gives up. A loaded machine and a
// sanitized build can be many times slower than a quiet one; a test that passes returns as
// soon as the event comes, so the limit costs nothing then.
inline constexpr int kEventLimitMs = 180000;

}  // namespace orvalis::test
