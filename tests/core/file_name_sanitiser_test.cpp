/*
 * Checks that SanitiseFileName reduces a name received from a peer to one local file name. It
 * drops directory parts before either slash, removes control characters and trims outer blanks and
 * trailing dots. A name left empty or as a dot entry is replaced by the given id, and a long name
 * is cut to kMaxLocalNameBytes of UTF-8.
 */
#include "core/file_name_sanitiser.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

const QString kId = QStringLiteral("00112233445566778899AABB");

TEST(SanitiseFileName, HostileNamesStayInsideTheFolder)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // The id takes over for '.', for '..', for a path ending in '..' or in a separator, and for
    // the empty name.
    const Case cases[] = {
        {QStringLiteral("song.mp3"), QStringLiteral("song.mp3")},
        {QStringLiteral("../x"), QStringLiteral("x")},
        {QStringLiteral("a/b"), QStringLiteral("b")},
        {QStringLiteral("\\evil"), QStringLiteral("evil")},
        {QStringLiteral("C:\\music\\song.mp3"), QStringLiteral("song.mp3")},
        {QStringLiteral("."), kId},
        {QStringLiteral(".."), kId},
        {QStringLiteral("dir\\.."), kId},
        {QStringLiteral("trailing/"), kId},
        {QString(), kId},
        {QStringLiteral("a\x01"
                        "b\nc\x7F"
                        "d"),
         QStringLiteral("abcd")},
        {QStringLiteral("  spaced name. "), QStringLiteral("spaced name")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SanitiseFileName(c.in, kId), c.out) << c.in.toStdString();
}

TEST(SanitiseFileName, LongNamesAreCutKeepingTheExtension)
{
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".flac");
    const QString out = SanitiseFileName(longName, kId);
    EXPECT_EQ(out.toUtf8().size(), kMaxLocalNameBytes);
    EXPECT_TRUE(out.endsWith(QStringLiteral(".flac")));

    // Characters of several bytes, and one outside the basic plane, are never split.
    const QString wide =
        QString(200, QChar(0x00E9)) + QString::fromUcs4(U"\U0001F600", 1).repeated(50);
    // é takes 2 UTF-8 bytes and the emoji takes 4 as a surrogate pair. A byte-limited cut must
    // therefore stop on a whole character, or the UTF-8 round trip below would change the result.
    const QString cut = SanitiseFileName(wide, kId);
    EXPECT_LE(cut.toUtf8().size(), kMaxLocalNameBytes);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut);
}

} // namespace
} // namespace qz
