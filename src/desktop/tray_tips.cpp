/*
 * Builds the tray tip texts and cuts any tip down to what the tray's fixed-size field can hold.
 */
#include "desktop/tray_tips.h"

namespace qz {

QString trayTipAtStart()
{
    return QStringLiteral("QZ Client");
}

QString trayTipWithTransfers(int downloads, int uploads)
{
    return QStringLiteral("QZ Client - %1 Downloads - %2 Uploads.").arg(downloads).arg(uploads);
}

QString fitTrayTip(const QString &text)
{
    constexpr qsizetype limit = kTrayTipCapacity - 1;
    if (text.size() <= limit)
        return text;
    qsizetype n = limit;
    // A cut right after a high surrogate would leave half a pair, so that character goes too.
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

} // namespace qz
