// How long very long private messages take to show, and how long the event
// loop is held meanwhile (what a chat line arriving at that moment waits).
//
// Each case receives its messages one a turn of the event loop, as the hub
// dispatcher hands on a burst, into a shown private-message window, and runs
// the event loop until the window shows them all. A 5 ms timer runs beside it: its longest
// gap is the longest the loop was held. Figures are wall-clock times of this
// run on this machine: compare them, never assert them.

#include "chat_bench_fakes.h"

#include "chat/chat_directory.h"
#include "chat/private_messages.h"
#include "chat/sound_player.h"
#include "chat/ui/private_message_window.h"
#include "chat/ui/rtf_document_writer.h"
#include "core/clock.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using qz::bench::FixedClock;
using qz::bench::NullAlerts;
using qz::bench::NullHub;
using qz::bench::Silent;

class Directory final : public qz::chat::ChatDirectory
{
public:
    std::optional<User> user(int number) const override
    {
        return User{QStringLiteral("user%1").arg(number), 1};
    }
    bool isIgnored(int) const override { return false; }
    QStringList nicknames() const override { return {}; }
};

QString words(qsizetype size, int seed)
{
    static const char *const kWords[] = {"lorem", "ipsum",       "dolor",      "sit",
                                         "amet",  "consectetur", "adipiscing", "elit",
                                         "sed",   "do",          "eiusmod",    "tempor"};
    QString out;
    out.reserve(size + 16);
    int i = seed;
    while (out.size() < size) {
        out += QLatin1String(kWords[i++ % 12]);
        out += u' ';
    }
    const QString end = QStringLiteral(" end%1").arg(seed, 4, 10, QLatin1Char('0'));
    out.truncate(size - end.size());
    return out + end;
}

QString oneWord(qsizetype size, int seed)
{
    QString out(size, u'a');
    for (qsizetype i = 0; i < size; i += 7)
        out[i] = QChar(static_cast<char16_t>(u'a' + (i / 7 + seed) % 26));
    return out;
}

struct Figures
{
    double showMs = 0;
    double longestHoldMs = 0;
    double receiveMs = 0;
};

Figures run(int messages, qsizetype size, QString (*make)(qsizetype, int))
{
    qz::Settings settings{qz::SettingsDefaults{}};
    settings.set<qz::SettingKey::SND_PMSG>(false);
    settings.set<qz::SettingKey::WINONTOP>(false);
    FixedClock clock;
    Directory directory;
    NullHub hub;
    NullAlerts alerts;
    Silent sound;
    qz::chat::PrivateMessages pm{settings, clock, directory, hub, alerts, sound, QString()};
    qz::chat::PrivateMessageWindows windows{pm, settings};
    pm.ReceivePrivateMessage(7, QStringLiteral("hello"));
    QCoreApplication::sendPostedEvents();
    qz::chat::PrivateMessageWindow *w = windows.window(10);
    if (!w)
        return {};
    w->flush();
    QTextDocument *doc = w->view()->document();

    QElapsedTimer clockMs;
    clockMs.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, &beat, [&] {
        const qint64 now = clockMs.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start();
    // One message a turn of the event loop, as the hub dispatcher hands them on.
    const QString lastText = make(size, messages - 1);
    int sent = 0;
    qint64 received = 0;
    std::function<void()> next = [&] {
        pm.ReceivePrivateMessage(7, sent == messages - 1 ? lastText : make(size, sent));
        if (++sent < messages)
            QTimer::singleShot(0, &beat, next);
        else
            received = clockMs.elapsed();
    };
    QTimer::singleShot(0, &beat, next);
    const QString tail = lastText.right(24).trimmed();
    // Shown: every character is in the view and laid out down to its end.
    qint64 shownAt = -1;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        const QTextBlock last = doc->lastBlock();
        const auto shows = [&tail](const QTextBlock &b) {
            return qz::chat::withoutBreakOpportunities(b.text()).trimmed().endsWith(tail);
        };
        if (sent < messages || (!shows(last) && !shows(last.previous())))
            return;
        doc->documentLayout()->documentSize();
        shownAt = clockMs.elapsed();
        poll.stop();
        QCoreApplication::exit();
    });
    poll.start();
    QCoreApplication::exec();
    const qint64 now = clockMs.elapsed();
    longest = std::max(longest, now - last);
    return {static_cast<double>(shownAt), static_cast<double>(longest),
            static_cast<double>(received)};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    struct Case
    {
        const char *what;
        int messages;
        qsizetype size;
        QString (*make)(qsizetype, int);
    } cases[] = {
        {"1 message of 64 KB, one word", 1, 65536, oneWord},
        {"25 messages of 64 KB, words", 25, 65536, words},
        {"25 messages of 64 KB, one word each", 25, 65536, oneWord},
    };
    for (const Case &c : cases) {
        const Figures f = run(c.messages, c.size, c.make);
        std::printf("%-38s shown after %6.0f ms (received in %5.0f ms); event loop held at "
                    "most %5.0f ms\n",
                    c.what, f.showMs, f.receiveMs, f.longestHoldMs);
        std::fflush(stdout);
    }
    return 0;
}
