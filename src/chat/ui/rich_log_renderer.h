#pragma once

#include "chat/rtf_reader.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QTextEdit;

namespace qz::chat {

class RichTextLog;

// Keeps a text view in step with a RichTextLog: an update appends the
// entries the log gained since the last one and removes from the top those
// the scrollback dropped (once a tenth of the scrollback has gone), so its
// cost follows what changed, never the length of the conversation. Each entry is read on its own
// from the state after the document start, so nothing one entry holds reaches the next.
//
// Requests made while the event loop is busy (a burst of hub messages) are
// folded into one update at the next turn of the loop.
//
// Every paragraph gets a hanging indent of `textColumn` characters: the
// first line starts at the left edge (time and name), every further line of
// the paragraph, wrapped or broken by its text, starts under the text
// column.
//
// Used by the chat pane, the private-message windows and the news thread
// view.
class RichLogRenderer final : public QObject
{
    Q_OBJECT
public:
    RichLogRenderer(QTextEdit &view, const RichTextLog &log, QObject *parent = nullptr);

    // What the view shows before the first entry: the document start with
    // its colour table. A different one makes the next update full.
    void setDocumentStart(const QString &start);
    // Characters of the hanging indent; 0 for none.
    void setTextColumn(std::function<int()> column) { m_textColumn = std::move(column); }
    // Whether an update scrolls to the newest line (by default it does).
    void setFollowEnd(std::function<bool()> follow) { m_followEnd = std::move(follow); }

    static constexpr qsizetype kSliceCharacters = 8192;

    // Asks for an update at the next turn of the event loop; `full` reads
    // every entry again.
    void request(bool full = false);
    // Runs a requested update now, to its end (nothing when none is pending).
    void flush();
    // Whether the view still has entries, or part of one, to show.
    bool pending() const { return m_requested; }
    // The view's content was replaced by someone else (plain text): the next
    // update reads every entry again.
    void invalidate() { m_full = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One slice; true when the view shows everything.
    bool update();
    void removeDropped();
    int indentPixels() const;

    QTextEdit &m_view;
    const RichTextLog &m_log;
    QString m_documentStart;
    RtfReader m_base; // the reader after the document start
    std::function<int()> m_textColumn;
    std::function<bool()> m_followEnd;
    // Serial and document position (before m_removed) of each entry shown.
    std::deque<std::pair<quint64, qint64>> m_shown;
    qint64 m_removed = 0;
    quint64 m_nextSerial = 0;
    // The entry being read, when it did not fit in one slice: the reader,
    // the entry and how much of it was read, and the runs read last, their
    // colours and how many characters of them are in the view.
    bool m_reading = false;
    RtfReader m_reader;
    QString m_entry;
    qsizetype m_fed = 0;
    qsizetype m_word = 0;
    QList<RtfRun> m_partRuns;
    QString m_partText; // their text taken as one
    std::vector<Rgb> m_partColours;
    qsizetype m_partDone = 0;
    qsizetype m_partSize = 0;
    bool m_full = true;
    bool m_requested = false;
    bool m_posted = false;
};

} // namespace qz::chat
