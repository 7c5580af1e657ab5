#pragma once

#include "share/file_id.h"
#include "share/share_index_build.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qz::test {

// A sandbox with a program folder ("home") and share folders below "share".
class ShareSandbox
{
public:
    ShareSandbox() { QDir(m_dir.path()).mkpath(QStringLiteral("home")); }

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString path(const QString &relative) const
    {
        return m_dir.path() + QLatin1Char('/') + relative;
    }
    QString homeFile(const QString &name) const { return home() + QLatin1Char('/') + name; }

    // Writes a file (its folders made as needed) and returns its path.
    QString write(const QString &relative, const QByteArray &bytes) const
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }

    QByteArray read(const QString &fileName) const
    {
        QFile f(homeFile(fileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    share::BuildOutcome build(const QStringList &relativeFolders,
                              std::shared_ptr<share::BuildHistory> history = {}) const
    {
        share::BuildJob job;
        job.history = std::move(history);
        for (const QString &f : relativeFolders)
            job.folders << QDir::toNativeSeparators(path(f));
        job.home = home();
        return share::runShareBuild(job);
    }

private:
    QTemporaryDir m_dir;
};

// The 12 bytes of a file id given as 24 hex digits.
inline QByteArray idBytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace qz::test
