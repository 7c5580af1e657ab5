/*
 * Load reads at most 64 KiB of the file and splits it into lines. The first line, even if empty,
 * becomes the last address; the later lines go into used in file order, skipping blanks and
 * duplicates and stopping at kMaxUsed. Save writes the last address and then the newest kMaxUsed
 * used entries, going through QSaveFile.
 */
#include "hub/hub_address_history.h"

#include "protocol/cp1252.h"

#include <QFile>
#include <QSaveFile>

namespace qz {

namespace {

// An address is one line of printable text.
QString cleaned(QString text)
{
    // Trimming also removes the '\r' left by CRLF line endings. A line with any other control
    // character is rejected whole.
    text = text.trimmed();
    for (const QChar c : std::as_const(text))
        if (c.category() == QChar::Other_Control)
            return {};
    return text;
}

} // namespace

HubAddressHistory HubAddressHistory::load(const QString &path)
{
    HubAddressHistory h;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return h;
    const QStringList lines = decodeLocalText(f.read(64 * 1024)).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString address = cleaned(lines.at(i));
        if (i == 0)
            h.last = address;
        else if (!address.isEmpty() && !h.used.contains(address) && h.used.size() < kMaxUsed)
            h.used << address;
    }
    return h;
}

bool HubAddressHistory::save(const QString &path) const
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QString text = cleaned(last) + QLatin1Char('\n');
    // Keeps only the last kMaxUsed entries; with 60 entries it writes from index 10 on. Empty or
    // rejected entries are left out.
    for (const QString &address : used.mid(qMax<qsizetype>(0, used.size() - kMaxUsed)))
        if (const QString a = cleaned(address); !a.isEmpty())
            text += a + QLatin1Char('\n');
    f.write(text.toUtf8());
    // If the commit fails, false is returned and the old file stays as it was.
    return f.commit();
}

} // namespace qz
