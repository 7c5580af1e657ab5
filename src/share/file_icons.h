#pragma once

#include <QString>
#include <QStringView>

namespace qz::share {

// Row icons of the result and browse lists, by image-list position: 1 audio,
// 2 program, 3 image, 4 document, 5 any other file, 6 video, 8 archive; a row
// sent to the download queue shows the same position plus 8. Folder images:
// 17 a drive root, 18 a folder.
enum FileIcon {
    IconAudio = 1,
    IconProgram,
    IconImage,
    IconDocument,
    IconOther,
    IconVideo,
    IconArchive = 8,
    kQueuedIconOffset = 8,
    IconRoot = 17,
    IconFolder = 18
};

// The upper-cased text after the last full stop (the whole name without one).
QString fileTypeOf(QStringView fileName);
int iconForExtension(QStringView upperExtension);

// A name or path from another user as the lists show it: control characters
// become "?", and a text longer than 255 characters is cut with "...".
QString shownText(const QString &wireText);

// The two clipboard forms of a file: the search text and the hash link with
// spaces as %20 and a closing slash.
QString crcSearchText(const QString &fileIdText);
QString hashLinkForCopy(const QString &fileIdText, const QString &fileName);

} // namespace qz::share
