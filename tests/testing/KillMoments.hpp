#pragma once

// Random kill moments for the kill tests, spread over the span of an uninterrupted run. The
// span is measured once, so on a machine whose load falls later the runs get quicker and every
// kill can come after the end: a run that ended before its kill halves the span.

#include <algorithm>
#include <cstdint>
#include <random>

namespace orvalis::test {

class KillMoments {
public:
    // span and the moments in microseconds.
    KillMoments(int64_t span, unsigned seed) : span_(std::max<int64_t>(span, 1)), random_(seed) {}

    int64_t next() { return std::uniform_int_distribution<int64_t>(0, span_)(random_); }
    // The last run ended before its kill.
    void endedBeforeTheKill() { span_ = std::max<int64_t>(span_ / 2, 1); }
    int64_t span() const { return span_; }

private:
    int64_t span_;
    std::mt19937 random_;
};

}  // namespace orvalis::test
