#include "chat/rich_text.h"

#include "chat/rtf_reader.h"

#include <algorithm>

namespace qz::chat {

namespace {

QString colourEntry(const Rgb &c)
{
    return QStringLiteral("\\red%1\\green%2\\blue%3;").arg(c.red).arg(c.green).arg(c.blue);
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool startsWithPrefixAt(QStringView text, qsizetype i, const QString &prefix)
{
    // The first character decides for nearly every position: a long text
    // costs one comparison a character, not a folded compare per prefix.
    return i < text.size() && text[i].toLower() == prefix.front() &&
           text.sliced(i).startsWith(prefix, Qt::CaseInsensitive);
}

const QString kUnicodeBackslash = QStringLiteral("\\u92\\ ");

} // namespace

Rgb operatorColour(int adminColour)
{
    switch (adminColour) {
    case 2:
        return {255, 0, 0};
    case 3:
        return {0, 180, 0};
    default:
        return {0, 0, 255};
    }
}

QString documentStart(int adminColour)
{
    return QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033 {\\colortbl ;") +
           colourEntry(operatorColour(adminColour)) + colourEntry({0, 0, 255}) +
           colourEntry({0, 127, 0}) + colourEntry({0, 0, 0}) + QStringLiteral("}\\i0 \\ul0 \\cf0");
}

const QStringList &linkPrefixes()
{
    static const QStringList prefixes =
        QStringLiteral("http://,https://,ftp://,ed2k://,mailto:,sig2dat://,news://,irc://")
            .split(u',');
    return prefixes;
}

QString escapeRichText(QStringView text, LineBreaks breaks)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    // Runs of ordinary characters are copied whole: a 64 KB message costs a
    // few appends, not one a character.
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\\' && c != u'{' && c != u'}' && c != u'\n' && c != u'\r')
            continue;
        out.append(text.sliced(run, i - run));
        run = i + 1;
        switch (c) {
        case u'\\':
            out += kUnicodeBackslash;
            break;
        case u'{':
            out += QStringLiteral("\\u123\\ ");
            break;
        case u'}':
            out += QStringLiteral("\\u125\\ ");
            break;
        case u'\n':
            out += breaks == LineBreaks::Paragraph ? QStringLiteral(" \\par ")
                                                   : QStringLiteral(" \\line ");
            break;
        default: // '\r' is dropped
            break;
        }
    }
    out.append(text.sliced(run));
    return out;
}

namespace {

// Where a link prefix's colon stands from its first character: every prefix
// holds exactly one, at three to seven characters in.
constexpr qsizetype kFirstColon = 3;
constexpr qsizetype kLastColon = 7;

// The first position at or after `from` where a link or a hash link can
// start: a prefix needs a colon three to seven characters on, a hash link
// its '#'. Every position before it is plain text. The last '#' and ':'
// found are kept, so text full of colons is still scanned once.
class LinkCandidates
{
public:
    explicit LinkCandidates(QStringView text)
        : m_text(text)
        , m_hash(text.indexOf(u'#'))
        , m_colon(text.indexOf(u':', kFirstColon))
    {}

    qsizetype next(qsizetype from)
    {
        if (m_hash >= 0 && m_hash < from)
            m_hash = m_text.indexOf(u'#', from);
        if (m_colon >= 0 && m_colon < from + kFirstColon)
            m_colon = m_text.indexOf(u':', from + kFirstColon);
        qsizetype next = m_text.size();
        if (m_hash >= 0)
            next = m_hash;
        if (m_colon >= 0)
            next = std::min(next, std::max(from, m_colon - kLastColon));
        return next;
    }

private:
    QStringView m_text;
    qsizetype m_hash; // -1: none left
    qsizetype m_colon;
};

} // namespace

QString FormatRichText(QStringView plain, LineBreaks breaks)
{
    const QString text = escapeRichText(plain, breaks);
    const qsizetype n = text.size();
    QString out;
    out.reserve(n + n / 8);
    LinkCandidates candidates(text);
    qsizetype i = 0;
    while (i < n) {
        // Plain stretches go across in one piece; the steps below run only
        // where a link can begin, so a long message costs a scan, not a
        // folded compare per character and prefix.
        const qsizetype next = candidates.next(i);
        if (next > i) {
            out.append(QStringView(text).sliced(i, next - i));
            i = next;
            if (i >= n)
                break;
        }
        for (const QString &prefix : linkPrefixes()) {
            if (!startsWithPrefixAt(text, i, prefix))
                continue;
            qsizetype end = i;
            while (end < n && text[end] != u' ' && text[end].unicode() >= 20)
                ++end;
            out += QStringLiteral("\\cf2\\ul ") + text.mid(i, end - i) +
                   QStringLiteral("\\ul0 \\cf0  ");
            // The character that ended the link is replaced by the visible blank.
            i = end + 1;
        }
        if (i < n && text[i] == u'#' && n - i - 1 >= 24) {
            QString link = QStringLiteral("#");
            for (qsizetype k = i + 1; k <= i + 24; ++k) {
                if (isHexDigit(text[k]))
                    link += text[k].toUpper();
            }
            if (link.size() == 25) {
                out += QStringLiteral("\\cf3\\ul ") + link + QStringLiteral("\\ul0 \\cf0   ");
                // The character after the digits gives way to the blanks, unless
                // it starts an escape: cutting that would show its rest as text.
                i += (i + 25 < n && text[i + 25] == u'\\') ? 25 : 26;
                continue;
            }
        }
        if (i < n)
            out += text[i];
        ++i;
    }
    return out;
}

QString sealSenderText(QStringView text)
{
    // Read as the view would, inside the document, then write back only what
    // was read: each run of one look in a group of its own.
    RtfReader reader;
    reader.feed(u"{");
    reader.feed(text);
    reader.finish();
    QString out;
    out.reserve(text.size() + 8);
    for (const RtfRun &run : reader.takeRuns()) {
        const RtfFormat &f = run.format;
        const bool plain = f == RtfFormat{};
        if (!plain) {
            out += u'{';
            if (f.bold)
                out += QStringLiteral("\\b");
            if (f.italic)
                out += QStringLiteral("\\i");
            if (f.underline)
                out += QStringLiteral("\\ul");
            if (f.colour != 0)
                out += QStringLiteral("\\cf") + QString::number(f.colour);
            out += u' ';
        }
        for (QChar c : run.text) {
            switch (c.unicode()) {
            case u'\\':
            case u'{':
            case u'}':
                out += u'\\';
                out += c;
                break;
            case u'\n':
            case QChar::LineSeparator:
                out += QStringLiteral("\\line ");
                break;
            case u'\t':
                out += QStringLiteral("\\tab ");
                break;
            default:
                out += c;
            }
        }
        if (!plain)
            out += u'}';
    }
    return out;
}

QString cutMark()
{
    return QStringLiteral(" [... cut]");
}

QString cutForShow(QStringView text)
{
    if (text.size() <= kMaxShownText)
        return text.toString();
    return text.first(kMaxShownText).toString() + cutMark();
}

QString escapeName(QStringView name)
{
    QString clean;
    clean.reserve(name.size());
    for (QChar c : name) {
        if (isShownCharacter(c) && c != u'\t')
            clean += c;
    }
    return escapeRichText(clean);
}

QString timestampText(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

bool isOperatorStatus(int status)
{
    return (status >= 11 && status <= 19) || (status >= 75 && status <= 79);
}

QString chatNameField(const QString &name, int status)
{
    // The name is cut before it is escaped: cutting the escaped form could
    // split a "\u92\ " escape, which then swallows the "\b0" that follows and
    // leaves the rest of the chat bold.
    QString clean = name;
    clean.removeIf([](QChar c) { return !isShownCharacter(c) || c == u'\t'; });
    QString field =
        clean.size() > 11 ? escapeName(clean.left(12)) : escapeName(clean).rightJustified(12, u' ');
    if (isOperatorStatus(status))
        field = QStringLiteral("\\cf1 ") + field + QStringLiteral("\\cf0");
    return field;
}

QString escapeBackslashes(const QString &text)
{
    QString out = text;
    return out.replace(u'\\', kUnicodeBackslash);
}

QString chatLineFragment(const QString &nameField, QStringView text, const QString &time)
{
    QString out = QStringLiteral("\\b ");
    if (!time.isEmpty())
        out += u'[' + time + QStringLiteral("] ");
    return out + nameField + QStringLiteral("\\b0  : ") + sealSenderText(text) +
           QStringLiteral(" \\par");
}

QString bareLineFragment(QStringView text)
{
    return sealSenderText(text) + QStringLiteral("\\par ");
}

QString hubMessageFragment(QStringView text)
{
    QString body;
    body.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\')
            body += kUnicodeBackslash;
        else if (c == u'{')
            body += u'(';
        else if (c == u'}')
            body += u')';
        else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            body += QStringLiteral("\\par ");
            ++i;
        } else
            body += c;
    }
    return QStringLiteral("\\cf2\\par ") + body + QStringLiteral("\\cf0\\par \\par ");
}

namespace {
QString joinLeave(const QString &name, const char *what, const QString &time)
{
    QString out = QStringLiteral("*** User '") + name + QStringLiteral("' has ") +
                  QLatin1String(what) + QStringLiteral(" the hub");
    if (!time.isEmpty())
        out += QStringLiteral(" at ") + time;
    return out + QStringLiteral(".\\par ");
}
} // namespace

QString userJoinedFragment(const QString &name, const QString &time)
{
    return joinLeave(name, "joined", time);
}

QString userLeftFragment(const QString &name, const QString &time)
{
    return joinLeave(name, "left", time);
}

QString informationFragment(const QString &name, const QString &text)
{
    return QStringLiteral("\\par \\par \\i --- User ") + name + QStringLiteral(" = ") +
           sealSenderText(cutForShow(text)) + QStringLiteral("\\par \\par \\i0");
}

QString profileFragment(const QString &name, QStringView whole)
{
    const QString profile = cutForShow(whole);
    QString body;
    body.reserve(profile.size());
    for (QChar c : profile) {
        if (c == u'\\')
            body += u'/';
        else if (c == u'\n')
            body += QStringLiteral("\\par ");
        else if (c != u'\r')
            body += c;
    }
    // The profile's lines continue the heading's paragraph: under the text
    // column, never where a chat line's name stands.
    return QStringLiteral("\\par \\par \\i \\b Profile for ") + name +
           QStringLiteral(": \\b0 \\line ") + sealSenderText(body) +
           QStringLiteral("\\par \\par \\i0");
}

QString browseRequestFragment(const QString &name)
{
    return QStringLiteral("\\par \\par \\i \\b Browse files request sent to: ") + name +
           QStringLiteral(" \\b0 \\par \\par \\i0");
}

QString browseImpossibleFragment()
{
    return QStringLiteral(
        "\\par \\par \\i \\b Aborted - Passive to passive transfers not possible. \\b0 "
        "\\par \\par \\i0");
}

QString helpFragment()
{
    return QStringLiteral("\\b[QZ COMMANDS]\\b0\\par "
                          "/me = actions\\par "
                          "/nick [NAME] === change nickname\\par "
                          "/whois [SOCKET] === retrieve IP from slot\\par "
                          "/clear === clear chat\\par "
                          "/cls === clear chat\\par "
                          "/icon [1-57] === change avatar\\par "
                          "/torquay === add Play FourUp to the user menu\\par "
                          "/tal === play Mixle\\par ");
}

WordAction wordActionAt(QStringView text, qsizetype caret, WordRules rules)
{
    caret = std::clamp<qsizetype>(caret, 0, text.size());
    if (caret == 0)
        return {};
    const bool pm = rules == WordRules::PrivateMessage;
    qsizetype start = -1;
    for (qsizetype k = caret - 1; k >= 0; --k) {
        if (text[k] == u' ' || (pm && text[k].unicode() < 32)) {
            start = k + 1;
            break;
        }
    }
    if (start < 0)
        return {};
    qsizetype end = -1;
    for (qsizetype k = caret; k < text.size(); ++k) {
        if (text[k] == u' ' || text[k].unicode() < 32) {
            end = k;
            break;
        }
    }
    if (end < 0 || end < start)
        return {};
    const QString word = text.sliced(start, end - start).toString();
    if (word.startsWith(u'#') && word.size() == 25)
        return {WordAction::Search, word};
    if (pm) {
        if (word.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive))
            return {WordAction::Open, word};
        return {};
    }
    for (const QString &prefix : linkPrefixes()) {
        if (word.startsWith(prefix, Qt::CaseInsensitive))
            return {WordAction::Open, word};
    }
    return {};
}

} // namespace qz::chat
