/*
 * Reads CRCList.qzc back as crc and wire-path pairs for the share-list window, and turns entries
 * into QZCRC links, a hash-registry report address and the CRClist.htm page. hashLinkPage builds
 * its links with hashLink, so the window and the page show the same link, and writeHashLinkPage
 * writes that page.
 */
#include "share/share_list.h"

#include "protocol/cp1252.h"
#include "share/file_id.h"
#include "share/share_index_build.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace qz::share {

std::optional<QList<ShareListEntry>> readShareList(const QString &home)
{
    QFile file(QDir(home).filePath(QLatin1String(kIndexFile)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<ShareListEntry> out;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // readLine splits on line feeds only, so a carriage return before one is stripped here
        // too; a line shorter than a file id, blank lines included, is then skipped.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.size() < kFileIdTextLength)
            continue;
        const QString text = decodeLocalText(line);
        out.append({text.first(kFileIdTextLength), text.sliced(kFileIdTextLength)});
    }
    return out;
}

QString hashLink(const QString &crc, const QString &fileName)
{
    return QStringLiteral("QZCRC://") + crc + QLatin1Char(':') + fileName;
}

QString registryReportAddress(const QString &page, const QString &crc, const QString &fileName)
{
    if (page.isEmpty())
        return {};
    const auto encode = [](const QString &v) {
        return QString::fromLatin1(QUrl::toPercentEncoding(v));
    };
    // The page is joined as it stands, so it must end where a query parameter may follow:
    // "...report?" gives "...report?crccode=...&crcname=...".
    return page + QStringLiteral("crccode=") + encode(crc) + QStringLiteral("&crcname=") +
           encode(fileName);
}

QByteArray hashLinkPage(const QList<ShareListEntry> &entries, const QDate &date)
{
    QByteArray out = "QZ Sharelist<BR><BR>Generated on " +
                     date.toString(QStringLiteral("MM-dd-yyyy")).toUtf8() + "<BR>\r\n";
    for (const ShareListEntry &e : entries) {
        const QString name = e.fileName();
        out += "<A HREF=\"" + hashLink(e.crc, name).toHtmlEscaped().toUtf8() + "\">" +
               name.toHtmlEscaped().toUtf8() + "</A><BR>\r\n";
    }
    return out;
}

bool writeHashLinkPage(const QString &folder, const QList<ShareListEntry> &entries,
                       const QDate &date)
{
    // QSaveFile writes to a temporary file and commit() renames it into place, so a failed write
    // leaves any earlier CRClist.htm as it was.
    QSaveFile file(QDir(folder).filePath(QStringLiteral("CRClist.htm")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(hashLinkPage(entries, date));
    return file.commit();
}

} // namespace qz::share
