#pragma once

#include "net/reachability.h"

#include <QString>

namespace qz {
class UiTexts;
}

namespace qz::net {

// What the status bar says about reachability, in the language chosen (the
// English texts without one): the line, and the tooltip that repeats it with
// the ports and what the router said. Both empty while mapping is off.
struct ReachabilityText
{
    QString line;
    QString tooltip;
};
ReachabilityText reachabilityText(const Reachability &reach, const UiTexts *texts);

} // namespace qz::net
