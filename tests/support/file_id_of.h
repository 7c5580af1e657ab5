#pragma once

#include <QByteArray>
#include <QString>

namespace qz::test {

// The file id of a file's bytes, computed here rather than by the client:
// four sampled sums of its first 16456 bytes (strides 21, 27, 23, 19) and its
// size, as 24 upper-case hex digits.
inline QString fileIdOf(const QByteArray &bytes)
{
    QString out;
    for (int stride : {21, 27, 23, 19}) {
        quint32 sum = 0;
        for (qsizetype p = 1; p <= 16456; p += stride)
            sum = (sum + (p <= bytes.size() ? quint8(bytes.at(p - 1)) : 0)) % 65536;
        out += QStringLiteral("%1").arg(sum, 4, 16, QLatin1Char('0'));
    }
    out += QStringLiteral("%1").arg(quint32(bytes.size()), 8, 16, QLatin1Char('0'));
    return out.toUpper();
}

} // namespace qz::test
