#include "app/ui/help_window.h"

#include "core/ui/icons.h"
#include "help_guide_text.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qz {

namespace {

// The licence the program is given under; the one place that says it.
constexpr const char *kLicenceLine = "Licence: all rights reserved by its authors.";

} // namespace

QString helpGuideMarkdown()
{
    return QString::fromUtf8(kHelpGuideMarkdown);
}

HelpWindow::HelpWindow(QWidget *parent)
    : QDialog(parent)
    , m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("QZ Client - Help Guide"));
    setWindowFlag(Qt::Window);
    setModal(false);
    m_browser->setObjectName(QStringLiteral("helpText"));
    // Links in the guide lead nowhere outside it.
    m_browser->setOpenLinks(false);
    m_browser->setMarkdown(helpGuideMarkdown());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_browser, 1);
    layout->addWidget(buttons);
    resize(640, 560);
}

AboutBox::AboutBox(QWidget *parent)
    : QDialog(parent)
    , m_text(new QLabel(text(), this))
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

QString AboutBox::text()
{
    return QStringLiteral("<p><b>QZ Client</b> %1</p>"
                          "<p>Chat, search and share files on QZ hubs.</p>"
                          "<p>%2</p>"
                          "<p>Built with Qt %3, used under the GNU LGPL version 3.</p>")
        .arg(QStringLiteral(QZ_VERSION), QLatin1String(kLicenceLine), QLatin1String(qVersion()));
}

} // namespace qz
