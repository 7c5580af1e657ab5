#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace qz::share {

// A sharer's IPv4 address as the result and browse lists show it: a
// reversible disguise made of digits and capital letters only (seven
// characters), so the lists do not show plain addresses. The download queue
// decodes it back.
QString encodePeerAddress(quint32 address);
// Nothing for text that no address encodes to.
std::optional<quint32> decodePeerAddress(QStringView code);

} // namespace qz::share
