#pragma once

#include "transfer/transfer_seams.h"

#include <QDateTime>

namespace qz::transfer {

// The share index file CRCList.qzc read as the upload side needs it: one line
// per shared file, the file id's 24 characters followed by the full path.
// The file is read again only when it has changed.
class CrcListLookup final : public SharedFileLookup
{
public:
    explicit CrcListLookup(QString indexPath)
        : m_path(std::move(indexPath))
    {}

    std::optional<QString> pathForFileId(const QString &fileIdHex) const override;
    // The shared total as the index check counts it: each size / 1024 summed,
    // then whole megabytes.
    quint32 sharedMegabytes() const override;

private:
    void reload() const;

    QString m_path;
    mutable QDateTime m_stamp;
    mutable qint64 m_size = -1;
    mutable QList<QPair<QString, QString>> m_lines;
    mutable quint32 m_megabytes = 0;
};

} // namespace qz::transfer
