/*
 * Keeps the key of the section lying under a probe line near the top of the viewport and signals
 * when that key changes.
 */
#include "views/Gallery/TimelineScrollTracker.hpp"

#include <algorithm>

namespace orvalis {

QList<SectionFrame> mergeSectionFrames(const QList<SectionFrame> &accumulated, const QList<SectionFrame> &next)
{
    QList<SectionFrame> merged = accumulated;
    for (const SectionFrame &frame : next) {
        auto same =
            std::find_if(merged.begin(), merged.end(), [&](const SectionFrame &f) { return f.key == frame.key; });
        if (same != merged.end())
            *same = frame;
        else
            merged.append(frame);
    }
    return merged;
}

void TimelineScrollTracker::update(const QList<SectionFrame> &frames)
{
    const SectionFrame *chosen = nullptr;
    for (const SectionFrame &frame : frames) {
        // The range is half open: of two sections meeting exactly at 60, the lower one is chosen.
        if (frame.minY <= probeY && frame.maxY > probeY) {
            chosen = &frame;
            break;
        }
    }
    // With nothing across the probe line, such as in a gap, the topmost section that still reaches
    // below the upper edge is taken.
    if (!chosen) {
        for (const SectionFrame &frame : frames) {
            if (frame.maxY > 0 && (!chosen || frame.minY < chosen->minY))
                chosen = &frame;
        }
    }
    // With no section in view the last key stays.
    if (!chosen || chosen->key == currentKey_)
        return;
    currentKey_ = chosen->key;
    emit currentKeyChanged();
}

}  // namespace orvalis
