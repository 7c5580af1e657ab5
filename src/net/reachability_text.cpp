/*
 * Turns a Reachability's state into the status bar's line and tooltip. Each state's line is looked
 * up in the UiTexts under an id that begins with "reach.", with an English fallback. The tooltip
 * repeats the line and adds the reachable ports, plus the method while mapped or the router's last
 * detail while not reachable.
 */
#include "net/reachability_text.h"

#include "settings/ui_texts.h"

namespace qz::net {

namespace {

// An empty translation counts as missing, so a null texts pointer and a blank entry both give the
// English words.
QString text(const UiTexts *texts, QStringView id, const char *english)
{
    const QString t = texts ? texts->text(id) : QString();
    return t.isEmpty() ? QString::fromLatin1(english) : t;
}

} // namespace

ReachabilityText reachabilityText(const Reachability &reach, const UiTexts *texts)
{
    ReachabilityText out;
    // For ports 6699 and 6700 this reads "6699 and 6700"; while mapped these are the outside ports
    // the router granted.
    const QString ports = QStringLiteral("%1 and %2")
                              .arg(reach.reachableTransferPort())
                              .arg(reach.reachablePushPort());
    switch (reach.state()) {
    case Reachability::State::Off:
        // Off leaves both strings empty, and the indicator hides itself on an empty line.
        return out;
    case Reachability::State::Trying:
        out.line = text(texts, u"reach.trying", "Asking the router to forward the ports...");
        out.tooltip = out.line;
        return out;
    case Reachability::State::Mapped:
        out.line = text(texts, u"reach.mapped", "Reachable: ports mapped on the router");
        if (!reach.externalAddress().isEmpty())
            out.line += QStringLiteral(" (") + reach.externalAddress() + QLatin1Char(')');
        out.tooltip =
            out.line + QStringLiteral("\nPorts ") + ports + QStringLiteral(" by ") + reach.method();
        return out;
    case Reachability::State::NoRouter:
        out.line = text(texts, u"reach.norouter", "No router found: direct mode on this network");
        out.tooltip = out.line + QStringLiteral("\nPorts ") + ports;
        return out;
    case Reachability::State::NotReachable:
        out.line =
            text(texts, u"reach.notreachable", "Not reachable from outside: use passive mode");
        out.tooltip = out.line + QStringLiteral("\nPorts ") + ports;
        if (!reach.detail().isEmpty())
            out.tooltip += QStringLiteral(": ") + reach.detail();
        return out;
    }
    // Reached only for a value outside the enum, which gives the same empty text as Off.
    return out;
}

} // namespace qz::net
