#pragma once

#include <QDialog>

class QLabel;
class QTextBrowser;

namespace qz {

class UiTexts;

// The guide that comes with the program: how to use the client, in the words
// of the README's "Using the client" and "Transfers" (built in, so the window
// and the README never drift apart).
QString helpGuideMarkdown();
// The guide for a language: "NAME_guide.md" beside the language file
// "NAME_lang.dat" in the data folder when there is one (at most 1 MiB, UTF-8),
// else the built-in English guide.
QString helpGuideFor(const QString &dataFolder, const QString &languageFile);

// "Help Guide": the guide in a window of its own, beside the main window.
class HelpWindow final : public QDialog
{
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    QTextBrowser *browser() const { return m_browser; }
    // Shows another guide (markdown), from its top.
    void setGuide(const QString &markdown);

private:
    QTextBrowser *m_browser;
};

// "About QZ Client": name, version and licence.
class AboutBox final : public QDialog
{
    Q_OBJECT
public:
    // Its text follows texts (English without).
    explicit AboutBox(QWidget *parent = nullptr, const UiTexts *texts = nullptr);

    // The box's text (rich text), for the box and its tests.
    static QString text(const UiTexts *texts = nullptr);

private:
    QLabel *m_text;
};

} // namespace qz
