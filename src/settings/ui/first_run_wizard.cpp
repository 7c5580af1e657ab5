#include "settings/ui/first_run_wizard.h"

#include "desktop/ui/always_on_top.h"
#include "desktop/ui/folder_picker.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"
#include "settings/settings_rules.h"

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
    explicit WrappedNote(const QString &text)
        : QLabel(text)
    {
        setWordWrap(true);
        setObjectName(QStringLiteral("wizardNote"));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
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

FirstRunWizard::FirstRunWizard(Settings &settings, AlertSink *alerts, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_alerts(alerts)
{
    setObjectName(QStringLiteral("firstRunWizard"));
    setWindowTitle(QStringLiteral("QZ Client - Quick Start Wizard"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *name = new QGroupBox(QStringLiteral("Name"));
    auto *nameLayout = new QHBoxLayout(name);
    m_nickname = new QLineEdit(settings.get<SettingKey::USERNAME>());
    m_nickname->setObjectName(QStringLiteral("wizardNickname"));
    m_nickname->setMaxLength(255);
    auto *nameLabel = new QLabel(QStringLiteral("&Nickname:"));
    nameLabel->setBuddy(m_nickname);
    nameLayout->addWidget(nameLabel);
    nameLayout->addWidget(m_nickname, 1);

    auto *speed = new QGroupBox(QStringLiteral("Connection Speed"));
    auto *speedLayout = new QGridLayout(speed);
    m_speed = new QButtonGroup(this);
    const char *speeds[] = {"&Dial-Up", "&ISDN/128kbps", "&Cable/DSL", "&T1, T3, etc."};
    for (int i = 0; i < 4; ++i) {
        auto *b = new QRadioButton(QLatin1String(speeds[i]));
        b->setObjectName(QStringLiteral("speed%1").arg(i + 1));
        m_speed->addButton(b, i + 1);
        speedLayout->addWidget(b, i / 2, i % 2);
    }
    m_speed->button(1)->setChecked(true);

    auto *mode = new QGroupBox(QStringLiteral("Connection Type"));
    auto *modeLayout = new QGridLayout(mode);
    m_mode = new QButtonGroup(this);
    auto *direct = new QRadioButton(QStringLiteral("Di&rect"));
    auto *passive = new QRadioButton(QStringLiteral("&Passive"));
    direct->setObjectName(QStringLiteral("direct"));
    passive->setObjectName(QStringLiteral("passive"));
    m_mode->addButton(direct, 0);
    m_mode->addButton(passive, 1);
    direct->setChecked(true);
    const auto note = [](const char *text) { return new WrappedNote(QLatin1String(text)); };
    modeLayout->addWidget(direct, 0, 0);
    modeLayout->addWidget(
        note("Direct Mode is for users with a direct connection to the internet."), 0, 1);
    modeLayout->addWidget(passive, 1, 0);
    modeLayout->addWidget(
        note("Passive Mode is for users on networks or behind routers/firewalls/etc."), 1, 1);
    modeLayout->setColumnStretch(1, 1);

    auto *path = new QGroupBox(QStringLiteral("Download Path"));
    auto *pathLayout = new QHBoxLayout(path);
    m_path = new QLineEdit(settings.get<SettingKey::SAVEPATH>());
    m_path->setObjectName(QStringLiteral("wizardPath"));
    auto *pick = new QPushButton(QStringLiteral("..."));
    pick->setObjectName(QStringLiteral("wizardPick"));
    pick->setToolTip(QStringLiteral("Browse for Folder"));
    pick->setAccessibleName(QStringLiteral("Browse for Folder"));
    pathLayout->addWidget(m_path, 1);
    pathLayout->addWidget(pick);

    m_finish = new QPushButton(QStringLiteral(">>> &Select Files To Share >>>"));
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
    connect(m_nickname, &QLineEdit::returnPressed, this, &FirstRunWizard::finish);
    connect(m_path, &QLineEdit::returnPressed, this, &FirstRunWizard::finish);
    nicknameChanged(m_nickname->text());
}

FirstRunWizard::~FirstRunWizard()
{
    // The boxes report losing the focus while they go: no one is listening.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

void FirstRunWizard::setConnectionSpeed(int type)
{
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
    const QString chosen = PickFolder(QStringLiteral("Browse for Folder"), m_path->text(), this);
    if (!chosen.isEmpty())
        m_path->setText(chosen);
    m_path->setText(withFinalSeparator(m_path->text()));
}

void FirstRunWizard::finish()
{
    if (!m_finish->isEnabled() || m_question)
        return;
    // Out of the top-most layer, so that the question can show above it.
    ClearAlwaysOnTop(this);
    m_path->setText(withFinalSeparator(m_path->text().trimmed()));
    if (!missingFolders(m_path->text()).isEmpty() && !m_createAgreed) {
        m_question = new QMessageBox(QMessageBox::Question, createPathTitle(), createPathText(),
                                     QMessageBox::Yes | QMessageBox::No, this);
        m_question->setObjectName(QStringLiteral("createPathQuestion"));
        m_question->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_question, &QMessageBox::finished, this,
                [this](int result) { answer(result == QMessageBox::Yes); });
        m_question->open();
        return;
    }
    answer(true);
}

void FirstRunWizard::answer(bool yes)
{
    m_question = nullptr;
    if (!yes) {
        SetAlwaysOnTop(this);
        return;
    }
    if (!missingFolders(m_path->text()).isEmpty())
        m_createAgreed = true;
    if (!createAndCopy()) {
        SetAlwaysOnTop(this);
        return;
    }
    m_done = true;
    hide();
    Q_EMIT finished();
}

bool FirstRunWizard::createAndCopy()
{
    for (const QString &folder : missingFolders(m_path->text())) {
        std::error_code error;
        std::filesystem::create_directory(std::filesystem::path(folder.toStdU16String()), error);
        if (error) {
            if (m_alerts)
                m_alerts->ShowAlert(AlertSink::Alert,
                                    QStringLiteral("Cannot create the folder '%1': %2")
                                        .arg(QDir::toNativeSeparators(folder),
                                             QString::fromLocal8Bit(error.message())));
            return false;
        }
    }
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
    if (!m_done)
        Q_EMIT quitRequested();
}

} // namespace qz
