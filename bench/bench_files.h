#pragma once

// The share the index benchmarks build: n files of 20 KiB, "track000000.mp3"
// on, each with its own bytes. Files already there are kept, so a second run
// reuses them.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace qz::bench {

inline QStringList makeTrackFiles(const QString &folder, int n)
{
    QDir().mkpath(folder);
    QStringList paths;
    QByteArray content(20 * 1024, '\0');
    for (int i = 0; i < n; ++i) {
        const QString path =
            folder + QStringLiteral("/track%1.mp3").arg(i, 6, 10, QLatin1Char('0'));
        paths << path;
        if (QFile::exists(path))
            continue;
        for (int b = 0; b < content.size(); b += 97)
            content[b] = static_cast<char>(i + b);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    return paths;
}

} // namespace qz::bench
