/*
 * A first-run window that collects the nickname, connection speed, direct or passive mode and
 * download folder, and writes them into the live Settings only when finishing succeeds. finish()
 * trims the path and adds its final separator, asks through a window-modal question before any
 * missing folders are made, and hands the decision to answer(). answer() calls createAndCopy(),
 * which makes the folders parents first and then sets the settings; the window then hides and
 * emits finished(). m_question blocks a second finish while the question is open, m_createAgreed
 * keeps a yes across retries, and m_done tells closeEvent whether a close means quitting.
 */
#include "settings/ui/first_run_wizard.h"

#include "desktop/ui/always_on_top.h"
#include "desktop/ui/folder_picker.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"
#include "settings/settings_rules.h"
#include "settings/ui/text_binding.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace qz {

using namespace settings_rules;

namespace {

// A wrapped explanation that asks its layout for the height its lines need
// at the width it got, so that at a large scale or in a longer language no
// line is cut off.
class WrappedNote final : public QLabel
{
public:
    WrappedNote()
    {
        setWordWrap(true);
        setObjectName(QStringLiteral("wizardNote"));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base handler runs first so that width() is current. The minimum height is raised
        // only when it differs, so the layout is not asked again for the same height.
        QLabel::resizeEvent(event);
        const int needed = heightForWidth(width());
        if (needed > 0 && needed != minimumHeight())
            setMinimumHeight(needed);
    }
};

} // namespace

QString createPathTitle()
{
    return QStringLiteral("Create Download Path?");
}

QString createPathText()
{
    return QStringLiteral("Path does not exist, would you like QZ to create it?");
}

FirstRunWizard::FirstRunWizard(Settings &settings, AlertSink *alerts, UiTexts *texts,
                               QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_alerts(alerts)
    , m_texts(texts)
{
    setObjectName(QStringLiteral("firstRunWizard"));
    markText(this, "wizard.window.title");
    // Closing does not delete the window; closeEvent still runs and can report a quit.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *name = marked(new QGroupBox, "wizard.group.name");
    auto *nameLayout = new QHBoxLayout(name);
    m_nickname = new QLineEdit(settings.get<SettingKey::USERNAME>());
    m_nickname->setObjectName(QStringLiteral("wizardNickname"));
    m_nickname->setMaxLength(255);
    auto *nameLabel = marked(new QLabel, "wizard.label.nickname");
    nameLabel->setBuddy(m_nickname);
    nameLayout->addWidget(nameLabel);
    nameLayout->addWidget(m_nickname, 1);

    auto *speed = marked(new QGroupBox, "wizard.group.speed");
    auto *speedLayout = new QGridLayout(speed);
    m_speed = new QButtonGroup(this);
    const char *speeds[] = {"wizard.speed.1", "wizard.speed.2", "wizard.speed.3", "wizard.speed.4"};
    for (int i = 0; i < 4; ++i) {
        auto *b = marked(new QRadioButton, speeds[i]);
        b->setObjectName(QStringLiteral("speed%1").arg(i + 1));
        // The button ids are 1 to 4, the same numbers that checkedId() later stores as USERCONS. i
        // / 2 and i % 2 place the buttons in a two-by-two grid.
        m_speed->addButton(b, i + 1);
        speedLayout->addWidget(b, i / 2, i % 2);
    }
    // Speed 1 stays checked until setConnectionSpeed chooses another.
    m_speed->button(1)->setChecked(true);

    auto *mode = marked(new QGroupBox, "wizard.group.type");
    auto *modeLayout = new QGridLayout(mode);
    m_mode = new QButtonGroup(this);
    auto *direct = marked(new QRadioButton, "wizard.mode.direct");
    auto *passive = marked(new QRadioButton, "wizard.mode.passive");
    direct->setObjectName(QStringLiteral("direct"));
    passive->setObjectName(QStringLiteral("passive"));
    // Ids 0 and 1 are what setPassive picks and what createAndCopy reads back.
    m_mode->addButton(direct, 0);
    m_mode->addButton(passive, 1);
    direct->setChecked(true);
    const auto note = [](const char *target) { return marked(new WrappedNote, target); };
    modeLayout->addWidget(direct, 0, 0);
    modeLayout->addWidget(note("wizard.note.direct"), 0, 1);
    modeLayout->addWidget(passive, 1, 0);
    modeLayout->addWidget(note("wizard.note.passive"), 1, 1);
    modeLayout->setColumnStretch(1, 1);

    auto *path = marked(new QGroupBox, "wizard.group.path");
    auto *pathLayout = new QHBoxLayout(path);
    m_path = new QLineEdit(settings.get<SettingKey::SAVEPATH>());
    m_path->setObjectName(QStringLiteral("wizardPath"));
    auto *pick = new QPushButton(QStringLiteral("..."));
    pick->setObjectName(QStringLiteral("wizardPick"));
    markTip(pick, "wizard.tip.browse");
    pathLayout->addWidget(m_path, 1);
    pathLayout->addWidget(pick);

    m_finish = marked(new QPushButton, "wizard.button.finish");
    m_finish->setObjectName(QStringLiteral("wizardFinish"));
    m_finish->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(speed);
    layout->addWidget(mode);
    layout->addWidget(path);
    layout->addWidget(m_finish, 0, Qt::AlignRight);

    connect(m_nickname, &QLineEdit::textChanged, this, &FirstRunWizard::nicknameChanged);
    connect(m_nickname, &QLineEdit::editingFinished, this, [this] {
        const QString corrected = correctNickname(m_nickname->text());
        if (corrected != m_nickname->text())
            m_nickname->setText(corrected);
    });
    connect(pick, &QPushButton::clicked, this, &FirstRunWizard::pickFolder);
    connect(m_finish, &QPushButton::clicked, this, &FirstRunWizard::finish);
    // Enter in either box also tries to finish; finish() itself checks that the button is enabled.
    connect(m_nickname, &QLineEdit::returnPressed, this, &FirstRunWizard::finish);
    connect(m_path, &QLineEdit::returnPressed, this, &FirstRunWizard::finish);
    // The text was set before the connection was made, so the button state for the starting
    // nickname is set once by hand.
    nicknameChanged(m_nickname->text());
    if (texts)
        bindTexts(this, *texts);
    else
        applyEnglish(this);
}

FirstRunWizard::~FirstRunWizard()
{
    // The boxes report losing the focus while they go: no one is listening.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

void FirstRunWizard::setConnectionSpeed(int type)
{
    // button() gives null for an id outside 1 to 4, so such a type changes nothing.
    if (QAbstractButton *b = m_speed->button(type))
        b->setChecked(true);
}

void FirstRunWizard::setPassive(bool passive)
{
    m_mode->button(passive ? 1 : 0)->setChecked(true);
}

void FirstRunWizard::nicknameChanged(const QString &text)
{
    // A name the hub would refuse (blank, control characters) cannot finish
    // either.
    m_finish->setEnabled(wizardMayFinish(text) && hubAcceptsNickname(text));
}

void FirstRunWizard::pickFolder()
{
    const QString chosen = PickFolder(textOf(m_texts, "wizard.tip.browse"), m_path->text(), this);
    if (!chosen.isEmpty())
        m_path->setText(chosen);
    // This runs after a cancelled pick too, so the existing text also gets its final separator.
    m_path->setText(withFinalSeparator(m_path->text()));
}

void FirstRunWizard::finish()
{
    // Several triggers reach this point: the click and Enter in either box. A disabled button or
    // an open question makes the call do nothing.
    if (!m_finish->isEnabled() || m_question)
        return;
    // Out of the top-most layer, so that the question can show above it.
    ClearAlwaysOnTop(this);
    m_path->setText(withFinalSeparator(m_path->text().trimmed()));
    // Once a yes has been given (m_createAgreed), later attempts do not ask again, even if the
    // folders are still missing.
    if (!missingFolders(m_path->text()).isEmpty() && !m_createAgreed) {
        m_question = new QMessageBox(
            QMessageBox::Question, textOf(m_texts, "wizard.box.createtitle"),
            textOf(m_texts, "wizard.box.createtext"), QMessageBox::Yes | QMessageBox::No, this);
        m_question->setObjectName(QStringLiteral("createPathQuestion"));
        m_question->button(QMessageBox::Yes)->setText(textOf(m_texts, "wizard.box.yes"));
        m_question->button(QMessageBox::No)->setText(textOf(m_texts, "wizard.box.no"));
        // The box deletes itself after it is answered, so answer() drops the pointer first thing.
        m_question->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_question, &QMessageBox::finished, this,
                [this](int result) { answer(result == QMessageBox::Yes); });
        // open() returns at once; the answer arrives later through finished().
        m_question->open();
        return;
    }
    answer(true);
}

void FirstRunWizard::answer(bool yes)
{
    m_question = nullptr;
    if (!yes) {
        // Saying no keeps the wizard open and puts it back on top.
        SetAlwaysOnTop(this);
        return;
    }
    if (!missingFolders(m_path->text()).isEmpty())
        m_createAgreed = true;
    // A failed creation leaves the settings untouched and the wizard open for another try.
    if (!createAndCopy()) {
        SetAlwaysOnTop(this);
        return;
    }
    m_done = true;
    // hide() does not pass through closeEvent, and m_done is set first in any case, so finishing
    // never requests a quit.
    hide();
    Q_EMIT finished();
}

bool FirstRunWizard::createAndCopy()
{
    for (const QString &folder : missingFolders(m_path->text())) {
        std::error_code error;
        // The levels come parents first, so each parent exists when its child is made. Folders
        // made before a failure stay.
        std::filesystem::create_directory(std::filesystem::path(folder.toStdU16String()), error);
        if (error) {
            if (m_alerts)
                m_alerts->ShowAlert(AlertSink::Alert,
                                    textOf(m_texts, "wizard.alert.cannotcreate")
                                        .arg(QDir::toNativeSeparators(folder),
                                             QString::fromLocal8Bit(error.message())));
            return false;
        }
    }
    // The nickname is corrected again here, so the stored name never holds "{", "}" or a
    // backslash, whatever the box shows.
    m_settings.set<SettingKey::USERNAME>(correctNickname(m_nickname->text()));
    m_settings.set<SettingKey::SAVEPATH>(m_path->text());
    m_settings.set<SettingKey::USERCONS>(m_speed->checkedId());
    // "Direct" leaves passive mode as it was.
    if (m_mode->checkedId() == 1)
        m_settings.set<SettingKey::PASSCONN>(true);
    return true;
}

void FirstRunWizard::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Any close before a successful finish, from the title bar or elsewhere, asks the program to
    // quit.
    if (!m_done)
        Q_EMIT quitRequested();
}

} // namespace qz
