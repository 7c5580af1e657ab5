/*
 * Supplies the in-program help text and the two small dialogs that show it. helpGuideFor looks for
 * a guide file beside the chosen language file and falls back to the built-in markdown. HelpWindow
 * shows a guide in a non-modal top-level window, and setGuide replaces that guide later. AboutBox
 * builds its rich text from the language texts, the build's version and the running Qt version.
 */
#include "app/ui/help_window.h"

#include "core/ui/icons.h"
#include "help_guide_text.h"
#include "settings/ui/text_binding.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qz {

namespace {} // namespace

QString helpGuideMarkdown()
{
    return QString::fromUtf8(kHelpGuideMarkdown);
}

QString helpGuideFor(const QString &dataFolder, const QString &languageFile)
{
    constexpr qint64 kMaxGuideBytes = 1 << 20;
    const QLatin1StringView ending("_lang.dat");
    // Example: "de_lang.dat" loses its nine-character ending and becomes "de_guide.md" in the data
    // folder. Any of these gives the built-in guide instead: a name without the ending, a missing
    // or empty file, a file over 1,048,576 bytes, or one that fails to open.
    if (languageFile.endsWith(ending)) {
        QFile file(
            QDir(dataFolder)
                .filePath(languageFile.chopped(ending.size()) + QStringLiteral("_guide.md")));
        if (file.size() > 0 && file.size() <= kMaxGuideBytes && file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    return helpGuideMarkdown();
}

void HelpWindow::setGuide(const QString &markdown)
{
    m_browser->setMarkdown(markdown);
    // Moves the cursor to the top so that a replaced guide is shown from its start.
    m_browser->moveCursor(QTextCursor::Start);
}

HelpWindow::HelpWindow(QWidget *parent)
    : QDialog(parent)
    , m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("QZ Client - Help Guide"));
    // Qt::Window makes the dialog a separate top-level window even though it has a parent.
    setWindowFlag(Qt::Window);
    setModal(false);
    m_browser->setObjectName(QStringLiteral("helpText"));
    // Links in the guide lead nowhere outside it.
    m_browser->setOpenLinks(false);
    m_browser->setMarkdown(helpGuideMarkdown());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The close button is marked for the language target help.button.close and starts in English.
    // bindTexts, run later by the main window, makes it follow the chosen language.
    markText(buttons->button(QDialogButtonBox::Close), "help.button.close");
    applyEnglish(this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_browser, 1);
    layout->addWidget(buttons);
    resize(640, 560);
}

AboutBox::AboutBox(QWidget *parent, const UiTexts *texts)
    : QDialog(parent)
    , m_text(new QLabel(text(texts), this))
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About QZ Client"));
    setModal(true);
    auto *icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);
    m_text->setObjectName(QStringLiteral("aboutText"));
    m_text->setTextFormat(Qt::RichText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(m_text, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

// The tagline, licence and Qt lines are HTML-escaped so their text cannot add markup to the
// rich-text label. The about.qt text gets the running Qt version in its %1 before it is escaped.
QString AboutBox::text(const UiTexts *texts)
{
    // The licence line (about.licence) is the one place that says the
    // licence the program is given under.
    return QStringLiteral("<p><b>QZ Client</b> %1</p>"
                          "<p>%2</p><p>%3</p><p>%4</p>")
        .arg(QStringLiteral(QZ_VERSION), textOf(texts, "about.tagline").toHtmlEscaped(),
             textOf(texts, "about.licence").toHtmlEscaped(),
             textOf(texts, "about.qt").arg(QLatin1String(qVersion())).toHtmlEscaped());
}

} // namespace qz
