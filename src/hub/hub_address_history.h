#pragma once

#include <QString>
#include <QStringList>

namespace qz {

// The hub address box across restarts: the address last in the box and the
// addresses used before. Kept in a small UTF-8 file of the program folder,
// the last address on the first line, then one used address a line.
struct HubAddressHistory
{
    QString last;
    QStringList used;

    // A missing or unreadable file gives an empty history.
    static HubAddressHistory load(const QString &path);
    // Written to a temporary file and renamed into place.
    bool save(const QString &path) const;

    static constexpr int kMaxUsed = 50;
};

} // namespace qz
