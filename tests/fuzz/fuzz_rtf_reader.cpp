// The RTF-subset reader: any text must read without a crash, produce no
// control characters, and read the same when fed in two pieces cut anywhere
// as when fed at once. And the sender rule: any text as another user's chat
// line shows as one paragraph that starts with that user's name, and the
// next user's line shows exactly as it would alone.

#include "chat/rich_text.h"
#include "chat/rtf_reader.h"

#include "protocol/cp1252.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QString flatten(const QList<qz::chat::RtfRun> &runs, QList<qz::chat::RtfFormat> *looks)
{
    QString text;
    for (const auto &run : runs) {
        text += run.text;
        for (qsizetype i = 0; i < run.text.size(); ++i)
            looks->append(run.format);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the cut; the rest is a chat body from the wire.
    const QString body = qz::cp1252::decode(
        QByteArrayView(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1)));
    const QString doc = qz::chat::wrapDocument(body, data[0] % 4);

    QList<qz::chat::RtfFormat> wholeLooks;
    const QString whole = flatten(qz::chat::RtfReader::read(doc), &wholeLooks);
    for (QChar c : whole)
        check(c.unicode() >= 32 || c == u'\t' || c == u'\n');

    const qsizetype cut = doc.size() * data[0] / 256;
    qz::chat::RtfReader reader;
    reader.feed(QStringView(doc).first(cut));
    QList<qz::chat::RtfRun> runs = reader.takeRuns();
    reader.feed(QStringView(doc).sliced(cut));
    reader.finish();
    runs += reader.takeRuns();
    QList<qz::chat::RtfFormat> pieceLooks;
    check(flatten(runs, &pieceLooks) == whole);
    check(pieceLooks == wholeLooks);

    const QString lines =
        qz::chat::chatLineFragment(qz::chat::chatNameField(QStringLiteral("Mallory"), 1), body,
                                   QString()) +
        qz::chat::chatLineFragment(qz::chat::chatNameField(QStringLiteral("Bob"), 1),
                                   QStringLiteral("ok"), QString());
    QList<qz::chat::RtfFormat> looks;
    const QString shown =
        flatten(qz::chat::RtfReader::read(qz::chat::wrapDocument(lines, 0)), &looks);
    const QString bob = QStringLiteral("         Bob : ok \n");
    check(shown.count(u'\n') == 2);
    check(shown.startsWith(QStringLiteral("     Mallory : ")));
    check(shown.endsWith(bob));
    for (qsizetype i = shown.size() - bob.size(); i < shown.size() - 1; ++i)
        check(looks[i] == qz::chat::RtfFormat{i < shown.size() - bob.size() + 12, false, false, 0});
    const QString sealed = qz::chat::sealSenderText(body);
    check(qz::chat::sealSenderText(sealed) == sealed);
    return 0;
}
