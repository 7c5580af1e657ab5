#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace qz::transfer {

// PeerAddressCode: a source's IPv4 address as result and browse rows show it
// (the sharing side's disguise: digits and capital letters only, so it never
// holds ":", "(", "<", ">" or a blank).
QString encodePeerAddressCode(quint32 address);
// The address back; a plain dotted quad is taken as it is. Nothing for text
// that is neither.
std::optional<quint32> decodePeerAddressCode(QStringView code);

using PeerAddressDecoder = std::function<std::optional<quint32>(QStringView)>;

// A passive source's two-character text as its two bytes: the characters
// are the bytes themselves, or their code-page form when the text was
// decoded from the wire.
quint16 passiveSourceNumber(QStringView sourceText);
QString passiveSourceText(quint16 number);

} // namespace qz::transfer
