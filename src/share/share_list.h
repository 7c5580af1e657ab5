#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace qz::share {

// One line of the share index as the share-list window shows it.
struct ShareListEntry
{
    QString crc;      // 24 hex digits
    QString wirePath; // as the index holds it (backslashes)

    QString fileName() const
    {
        return wirePath.sliced(wirePath.lastIndexOf(QLatin1Char('\\')) + 1);
    }
};

// The lines of CRCList.qzc in `home`, in index order; nothing when it cannot be read.
std::optional<QList<ShareListEntry>> readShareList(const QString &home);

// The link of the share-list window and the HTML page: the name unchanged.
QString hashLink(const QString &crc, const QString &fileName);

// The hash-registry report: the configured page with crccode and crcname
// added, each value percent-encoded; empty when no page is configured.
QString registryReportAddress(const QString &page, const QString &crc, const QString &fileName);

// CRClist.htm: a first line with the date (mm-dd-yyyy), then one link line
// per entry; every link and name HTML-escaped.
QByteArray hashLinkPage(const QList<ShareListEntry> &entries, const QDate &date);
// Writes it as CRClist.htm into `folder`; false when it could not be written.
bool writeHashLinkPage(const QString &folder, const QList<ShareListEntry> &entries,
                       const QDate &date);

} // namespace qz::share
