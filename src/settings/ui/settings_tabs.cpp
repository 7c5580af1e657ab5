// The nine tabs of the settings window, each with its groups and bindings.

#include "settings/ui/settings_window.h"

#include "core/debug_log.h"
#include "desktop/ui/desktop_opener.h"
#include "hub/ui/avatars.h"
#include "protocol/alert_sink.h"
#include "settings/program_options.h"
#include "settings/settings.h"
#include "settings/settings_actions.h"
#include "settings/settings_rules.h"
#include "settings/ui/swatch_button.h"
#include "settings/ui/text_binding.h"
#include "settings/ui_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

namespace qz {

using namespace settings_rules;

namespace {

// Upper end of the avatar slider's range, which starts at 1, so every number the slider can hand
// to USERICON lies in 1..57.
constexpr int kAvatarCount = 57;

// A page whose groups stack from the top.
QWidget *page(QVBoxLayout *&layout)
{
    // Returns the page and hands its vertical layout back through the reference, so each build
    // function declares an uninitialised QVBoxLayout pointer and gets it filled here before adding
    // groups.
    auto *w = new QWidget;
    layout = new QVBoxLayout(w);
    return w;
}

QLabel *numberLabel()
{
    auto *l = new QLabel;
    // Reserves the width of five zeros in the label's own font, so the box beside a slider keeps
    // its size whether it shows 1 or 3000 and the slider does not shift while being dragged.
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QSlider *slider(int min, int max)
{
    // Every slider made here is horizontal with the inclusive range given; its starting value is
    // the range minimum until a refresh sets it from the settings.
    auto *s = new QSlider(Qt::Horizontal);
    s->setRange(min, max);
    return s;
}

// A multi-line box's text with the live value's CR LF as plain line breaks.
QString withoutCr(QString text)
{
    // The parameter is taken by value, so replace changes only this copy. A stored "a\r\nb"
    // becomes "a\nb", which is the form QPlainTextEdit::toPlainText gives back, so the refresh
    // comparisons below see equal texts instead of a difference on every line break.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QIcon connectionIcon(int type)
{
    // One bar for dial-up up to four for a LAN.
    QPixmap pm(16, 16);
    // Starts fully transparent so only the bars are painted over whatever background the combo box
    // uses.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    for (int i = 0; i < 4; ++i) {
        // Bars below the type are green and the rest grey; type 3 gives three green bars and one
        // grey.
        const QColor c = i < type ? QColor(40, 150, 40) : QColor(200, 200, 200);
        // Bar i is 3 pixels wide at x = 1 + 4i, starts at y = 12 - 3i and is 3 + 3i tall, so every
        // bar ends on row 14: bar 0 covers rows 12..14 at x 1..3, bar 3 covers rows 3..14 at x
        // 13..15.
        p.fillRect(1 + i * 4, 12 - i * 3, 3, 3 + i * 3, c);
    }
    return QIcon(pm);
}

} // namespace

// ---- User Info ----------------------------------------------------------------

QWidget *SettingsWindow::buildUserInfoTab()
{
    QVBoxLayout *layout;
    QWidget *w = page(layout);

    QGroupBox *name = group("set_name");
    auto *nameLayout = new QHBoxLayout(name);
    // Kept as a member because nicknameEdited and nicknameLeft work on it; 255 is the longest
    // nickname the box accepts.
    m_nickname = new QLineEdit;
    m_nickname->setObjectName(QStringLiteral("nickname"));
    m_nickname->setMaxLength(255);
    nameLayout->addWidget(m_nickname);
    // textEdited fires only for the user's typing, not for setText, so the refresh below never
    // feeds its own text back into nicknameEdited.
    connect(m_nickname, &QLineEdit::textEdited, this, &SettingsWindow::nicknameEdited);
    connect(m_nickname, &QLineEdit::editingFinished, this, &SettingsWindow::nicknameLeft);
    onRefresh(SettingKey::USERNAME, [this] {
        // Compared first because setText would move the cursor to the end and clear any selection
        // even when the text is the same, which would disturb a user who is typing.
        if (m_nickname->text() != m_settings.get<SettingKey::USERNAME>())
            m_nickname->setText(m_settings.get<SettingKey::USERNAME>());
    });

    QGroupBox *profile = group("set_profile");
    auto *profileLayout = new QVBoxLayout(profile);
    profileLayout->addWidget(flagBox("set_profileallow", SettingKey::PROFILEF));
    m_profile = new QPlainTextEdit;
    m_profile->setObjectName(QStringLiteral("profile"));
    // Tab moves focus to the next widget instead of inserting a tab character into the profile.
    m_profile->setTabChangesFocus(true);
    profileLayout->addWidget(m_profile);
    // textChanged fires for programmatic changes as well as typing, so the refresh below must
    // block it while it sets the text.
    connect(m_profile, &QPlainTextEdit::textChanged, this,
            [this] { m_settings.set<SettingKey::PROFILED>(m_profile->toPlainText()); });
    onRefresh(SettingKey::PROFILED, [this] {
        const QString text = withoutCr(m_settings.get<SettingKey::PROFILED>());
        if (m_profile->toPlainText() != text) {
            // Without the blocker, setPlainText would emit textChanged and write the CR-less text
            // straight back into PROFILED, changing the stored line breaks merely by refreshing.
            const QSignalBlocker block(m_profile);
            m_profile->setPlainText(text);
        }
    });

    QGroupBox *avatar = group("set_icon");
    auto *avatarLayout = new QHBoxLayout(avatar);
    QSlider *icon = slider(1, kAvatarCount);
    icon->setObjectName(QStringLiteral("avatarSlider"));
    QLabel *number = numberLabel();
    number->setObjectName(QStringLiteral("avatarNumber"));
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("avatarPicture"));
    avatarLayout->addWidget(icon, 1);
    avatarLayout->addWidget(number);
    avatarLayout->addWidget(picture);
    connect(icon, &QSlider::valueChanged, this, [this](int n) {
        // setUserInfoDirty is reached only when set returns true, so moving the slider back and
        // forth to an equal value does not mark the user info dirty.
        if (m_settings.set<SettingKey::USERICON>(n))
            m_settings.setUserInfoDirty(true);
    });
    onRefresh(SettingKey::USERICON, [this, icon, number, picture] {
        const int n = m_settings.get<SettingKey::USERICON>();
        // Blocks valueChanged so setting the slider from the stored value does not run the handler
        // above and mark the user info dirty.
        const QSignalBlocker block(icon);
        icon->setValue(n);
        number->setText(QString::number(n));
        // The picture scales with the font: a font 16 pixels high gives a 32-pixel avatar.
        const int size = picture->fontMetrics().height() * 2;
        picture->setPixmap(avatarPixmap(n, size));
    });

    layout->addWidget(name);
    layout->addWidget(profile, 1);
    layout->addWidget(avatar);
    return w;
}

// ---- Download -------------------------------------------------------------------

QWidget *SettingsWindow::buildDownloadTab()
{
    QVBoxLayout *layout;
    QWidget *w = page(layout);

    QGroupBox *queue = group("set_queuehandling");
    auto *queueLayout = new QHBoxLayout(queue);
    QLabel *perSource = label("set_maxdlspersrc");
    QSlider *sources = slider(1, 5);
    sources->setObjectName(QStringLiteral("maxPerSource"));
    perSource->setBuddy(sources);
    QLabel *sourcesNumber = numberLabel();
    queueLayout->addWidget(perSource);
    queueLayout->addWidget(sources, 1);
    queueLayout->addWidget(sourcesNumber);
    // Each step of the slider is written to MAXPRSRC; the refresh blocks this signal while it sets
    // the value from the settings.
    connect(sources, &QSlider::valueChanged, this,
            [this](int n) { m_settings.set<SettingKey::MAXPRSRC>(n); });
    onRefresh(SettingKey::MAXPRSRC, [this, sources, sourcesNumber] {
        const QSignalBlocker block(sources);
        sources->setValue(m_settings.get<SettingKey::MAXPRSRC>());
        // Reads the slider back rather than the setting, so the label shows the value after the
        // slider has clamped it into 1..5.
        sourcesNumber->setText(QString::number(sources->value()));
    });
    // The program's own (qzclient.ini): how many sources one file comes from at once.
    QLabel *atOnce = label("set_sourcesatonce");
    // Lives in ProgramOptions, not Settings, so it has no onRefresh binding; its two directions
    // are the pair of connects below.
    QSlider *atOnceSlider = slider(1, ProgramOptions::kMaxSourcesAtOnce);
    atOnceSlider->setObjectName(QStringLiteral("sourcesAtOnce"));
    atOnce->setBuddy(atOnceSlider);
    QLabel *atOnceNumber = numberLabel();
    atOnceNumber->setObjectName(QStringLiteral("sourcesAtOnceNumber"));
    queueLayout->addSpacing(12);
    queueLayout->addWidget(atOnce);
    queueLayout->addWidget(atOnceSlider, 1);
    queueLayout->addWidget(atOnceNumber);
    if (ProgramOptions *o = m_p.options) {
        // Set before the connect below, so this first setValue does not call setSourcesAtOnce with
        // the value that was just read.
        atOnceSlider->setValue(o->sourcesAtOnce());
        atOnceNumber->setText(QString::number(o->sourcesAtOnce()));
        connect(atOnceSlider, &QSlider::valueChanged, o, &ProgramOptions::setSourcesAtOnce);
        // The slider is the receiver context, so this connection ends with the slider; the blocker
        // keeps setValue from calling setSourcesAtOnce again with the value that came from it.
        connect(o, &ProgramOptions::sourcesAtOnceChanged, atOnceSlider,
                [atOnceSlider, atOnceNumber](int n) {
                    const QSignalBlocker block(atOnceSlider);
                    atOnceSlider->setValue(n);
                    atOnceNumber->setText(QString::number(n));
                });
    } else {
        // Without program options both the caption and the slider are greyed out and stay at the
        // range minimum.
        atOnce->setEnabled(false);
        atOnceSlider->setEnabled(false);
    }

    QGroupBox *options = group("set_downloadopt");
    auto *optionsLayout = new QVBoxLayout(options);
    auto *now = captioned(new QRadioButton, "set_downloadnow");
    auto *queued = captioned(new QRadioButton, "set_addtoqueue");
    optionsLayout->addWidget(now);
    optionsLayout->addWidget(queued);
    // Both buttons are set before any toggled connection exists, so the initial state writes
    // nothing back.
    now->setChecked(m_settings.downloadImmediately());
    queued->setChecked(!m_settings.downloadImmediately());
    // Only this button is connected. Choosing the other one unchecks this one through radio
    // auto-exclusivity, and its toggled(false) writes false, so a single connection covers both
    // choices.
    connect(now, &QRadioButton::toggled, this,
            [this](bool on) { m_settings.setDownloadImmediately(on); });
    connect(&m_settings, &Settings::downloadImmediatelyChanged, this,
            [now, queued](bool on) { (on ? now : queued)->setChecked(true); });

    QGroupBox *resumed = group("set_resumedxfers");
    auto *resumedLayout = new QHBoxLayout(resumed);
    resumedLayout->addWidget(flagBox("set_rollback", SettingKey::ROLLBACK));
    m_rollSize = new QLineEdit;
    m_rollSize->setObjectName(QStringLiteral("rollSize"));
    // Wide enough for eight digits plus 16 pixels of frame and padding: with 7-pixel digits the
    // box is at most 72 pixels.
    m_rollSize->setMaximumWidth(m_rollSize->fontMetrics().horizontalAdvance(u'0') * 8 + 16);
    resumedLayout->addWidget(m_rollSize);
    resumedLayout->addWidget(label("set_bytes"));
    resumedLayout->addStretch(1);
    // Every keystroke stores the raw text, unchecked; the check happens only when editing ends.
    connect(m_rollSize, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_settings.set<SettingKey::ROLLSIZE>(t); });
    connect(m_rollSize, &QLineEdit::editingFinished, this, [this] {
        // On leaving the box the text goes through correctRollSize and the corrected form is
        // written both to the setting and to the box, so the two agree afterwards.
        const QString corrected = correctRollSize(m_rollSize->text());
        m_settings.set<SettingKey::ROLLSIZE>(corrected);
        m_rollSize->setText(corrected);
    });
    onRefresh(SettingKey::ROLLSIZE, [this] {
        // Compared first so a refresh caused by the user's own typing does not reset the cursor.
        if (m_rollSize->text() != m_settings.get<SettingKey::ROLLSIZE>())
            m_rollSize->setText(m_settings.get<SettingKey::ROLLSIZE>());
    });

    QGroupBox *path = group("set_downloadpath");
    auto *pathLayout = new QGridLayout(path);
    m_downloadPath = new QLineEdit;
    m_downloadPath->setObjectName(QStringLiteral("downloadPath"));
    auto *pick = new QPushButton(QStringLiteral("..."));
    pick->setObjectName(QStringLiteral("pickDownloadPath"));
    pick->setToolTip(QStringLiteral("Browse for Folder"));
    markTip(pick, "wizard.tip.browse");
    auto *open = captioned(new QPushButton, "set_opendownpath");
    pathLayout->addWidget(m_downloadPath, 0, 0);
    pathLayout->addWidget(pick, 0, 1);
    pathLayout->addWidget(open, 1, 0, 1, 2, Qt::AlignLeft);
    // Leaving the box hands over to downloadPathLeft; typing alone does not write SAVEPATH.
    connect(m_downloadPath, &QLineEdit::editingFinished, this, &SettingsWindow::downloadPathLeft);
    connect(pick, &QPushButton::clicked, this, &SettingsWindow::pickDownloadFolder);
    connect(open, &QPushButton::clicked, this,
            [this] { OpenWithDefaultHandler(m_settings.get<SettingKey::SAVEPATH>(), m_p.alerts); });
    onRefresh(SettingKey::SAVEPATH,
              [this] { m_downloadPath->setText(m_settings.get<SettingKey::SAVEPATH>()); });

    layout->addWidget(queue);
    layout->addWidget(options);
    layout->addWidget(resumed);
    layout->addWidget(path);
    layout->addStretch(1);
    return w;
}

// ---- Share ------------------------------------------------------------------------

QWidget *SettingsWindow::buildShareTab()
{
    QVBoxLayout *layout;
    QWidget *w = page(layout);
    QGroupBox *paths = group("set_sharepaths");
    auto *grid = new QGridLayout(paths);
    m_shares = new QListWidget;
    m_shares->setObjectName(QStringLiteral("sharePaths"));
    // CustomContextMenu makes the list emit customContextMenuRequested instead of showing a
    // default menu, which the handler below answers.
    m_shares->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->addWidget(m_shares, 0, 0, 1, 3);
    auto *add = captioned(new QPushButton, "set_addpath");
    auto *remove = captioned(new QPushButton, "set_rempath");
    auto *clear = captioned(new QPushButton, "set_clearlist");
    auto *rebuild = captioned(new QPushButton, "set_rebuild");
    auto *browse = captioned(new QPushButton, "set_browse");
    grid->addWidget(add, 1, 0);
    grid->addWidget(remove, 1, 1);
    grid->addWidget(clear, 1, 2);
    grid->addWidget(rebuild, 2, 0);
    grid->addWidget(browse, 2, 1);
    connect(add, &QPushButton::clicked, this, &SettingsWindow::addSharePaths);
    connect(remove, &QPushButton::clicked, this, &SettingsWindow::removeSharePath);
    connect(clear, &QPushButton::clicked, this, &SettingsWindow::clearShareList);
    // Rebuilding goes to SettingsActions directly; the window only follows its progress through
    // shareBuildingChanged.
    connect(rebuild, &QPushButton::clicked, m_p.actions, &SettingsActions::rebuildShareList);
    // While the index builds the button stops it, and the list stays as it is.
    auto showBuilding = [this, rebuild, add, remove, clear](bool building) {
        // After a build the caption is the language's of now, not the one
        // the build started with.
        if (building)
            rebuild->setText(m_texts.text(u"set_stopbuilding"));
        else
            assignMnemonics();
        // Add, remove and clear are off for the whole build, so the share list cannot change under
        // the index being built.
        for (QPushButton *b : {add, remove, clear})
            b->setEnabled(!building);
    };
    // The rebuild button is the context, so the lambda stops being called once that button is
    // destroyed.
    connect(m_p.actions, &SettingsActions::shareBuildingChanged, rebuild, showBuilding);
    connect(browse, &QPushButton::clicked, m_p.actions, &SettingsActions::browseFileList);
    connect(m_shares, &QListWidget::itemDoubleClicked, this,
            &SettingsWindow::openSelectedShareFolder);
    connect(m_shares, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // Right-clicking empty space below the items shows no menu.
        if (!m_shares->itemAt(at))
            return;
        auto *menu = new QMenu(this);
        // Each right-click creates a new menu; WA_DeleteOnClose frees it after it closes so the
        // menus do not pile up under the window.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(m_texts.text(u"set_openfolder"), this,
                        &SettingsWindow::openSelectedShareFolder);
        // The request's position is in viewport coordinates, the same space itemAt uses above, so
        // it is mapped from the viewport, not from the list, to place the menu under the cursor.
        menu->popup(m_shares->viewport()->mapToGlobal(at));
    });
    onRefresh(SettingKey::SHARPATH, [this] {
        // The list is rebuilt in full from SHARPATH on every refresh, so any selection in it is
        // lost.
        m_shares->clear();
        m_shares->addItems(m_settings.get<SettingKey::SHARPATH>());
    });
    layout->addWidget(paths, 1);
    return w;
}

// ---- Chat/PMs ---------------------------------------------------------------------

QWidget *SettingsWindow::buildChatTab()
{
    QVBoxLayout *layout;
    QWidget *w = page(layout);

    QGroupBox *joins = group("set_userjoinleave");
    (new QVBoxLayout(joins))->addWidget(flagBox("set_showjoinleave", SettingKey::SHOWJOLE));
    QGroupBox *stamps = group("set_timestamps");
    (new QVBoxLayout(stamps))->addWidget(flagBox("set_showtimestamps", SettingKey::TIMESTMP));

    QGroupBox *away = group("set_awaymessage");
    auto *awayLayout = new QVBoxLayout(away);
    auto *autoReply = captioned(new QCheckBox, "set_autoreply");
    // Set before the toggled connection, so the initial state neither writes autoReply nor marks
    // the user info dirty.
    autoReply->setChecked(m_settings.autoReply());
    connect(autoReply, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.setAutoReply(on);
        m_settings.setUserInfoDirty(true);
    });
    connect(&m_settings, &Settings::autoReplyChanged, autoReply, [autoReply](bool on) {
        // Blocks toggled so a change coming from Settings is not written back and does not mark
        // the user info dirty a second time.
        const QSignalBlocker block(autoReply);
        autoReply->setChecked(on);
    });
    m_away = new QPlainTextEdit;
    m_away->setObjectName(QStringLiteral("awayMessage"));
    m_away->setTabChangesFocus(true);
    awayLayout->addWidget(autoReply);
    awayLayout->addWidget(m_away);
    connect(m_away, &QPlainTextEdit::textChanged, this,
            [this] { m_settings.set<SettingKey::AWAY_MSG>(m_away->toPlainText()); });
    onRefresh(SettingKey::AWAY_MSG, [this] {
        const QString text = withoutCr(m_settings.get<SettingKey::AWAY_MSG>());
        if (m_away->toPlainText() != text) {
            // Keeps the refresh from storing the CR-less text in AWAY_MSG.
            const QSignalBlocker block(m_away);
            m_away->setPlainText(text);
        }
    });

    QGroupBox *logging = group("set_chatlogging");
    auto *logLayout = new QHBoxLayout(logging);
    logLayout->addWidget(flagBox("set_logchattofile", SettingKey::CLOGACTV));
    auto *logPath = new QLineEdit;
    logPath->setObjectName(QStringLiteral("chatLogPath"));
    logLayout->addWidget(logPath, 1);
    connect(logPath, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_settings.set<SettingKey::CLOGPATH>(t); });
    onRefresh(SettingKey::CLOGPATH, [this, logPath] {
        // Compared first so the user's cursor is not reset by a refresh that follows their own
        // edit.
        if (logPath->text() != m_settings.get<SettingKey::CLOGPATH>())
            logPath->setText(m_settings.get<SettingKey::CLOGPATH>());
    });

    layout->addWidget(joins);
    layout->addWidget(stamps);
    layout->addWidget(away, 1);
    layout->addWidget(logging);
    return w;
}

// ---- Sounds -------------------------------------------------------------------------

QWidget *SettingsWindow::buildSoundsTab()
{
    QVBoxLayout *layout;
    QWidget *w = page(layout);
    QGroupBox *sounds = group("set_playsounds");
    auto *soundLayout = new QVBoxLayout(sounds);
    soundLayout->addWidget(flagBox("set_chatentry", SettingKey::SND_CHAT));
    soundLayout->addWidget(flagBox("set_privmsg", SettingKey::SND_PMSG));
    layout->addWidget(sounds);
    layout->addStretch(1);
    return w;
}

// ---- Interface ----------------------------------------------------------------------

QWidget *SettingsWindow::buildInterfaceTab()
{
    QWidget *w = new QWidget;
    auto *grid = new QGridLayout(w);

    // Admin colour: red, green and blue swatches, left to right.
    QGroupBox *admin = group("set_admin");
    auto *adminLayout = new QHBoxLayout(admin);
    // Each entry pairs the value stored in ADMINCLR with its swatch colour and its English name,
    // which also serves as tooltip and accessible name; the values run 2, 3, 0 in the order the
    // swatches appear.
    const struct
    {
        int value;
        QColor colour;
        const char *name;
    } admins[] = {{2, QColor(255, 0, 0), "Red"},
                  {3, QColor(0, 180, 0), "Green"},
                  {0, QColor(0, 0, 255), "Blue"}};
    for (const auto &a : admins) {
        auto *swatch = new SwatchButton(a.colour, a.colour);
        // The object name carries the stored value, not the position: the red swatch is
        // "adminColour2".
        swatch->setObjectName(QStringLiteral("adminColour%1").arg(a.value));
        swatch->setToolTip(QLatin1String(a.name));
        swatch->setAccessibleName(QLatin1String(a.name));
        adminLayout->addWidget(swatch);
        // Copied into a plain int so the lambda captures the number itself rather than a reference
        // into the loop's array element.
        const int value = a.value;
        connect(swatch, &SwatchButton::chosen, this,
                [this, value](bool) { m_settings.set<SettingKey::ADMINCLR>(value); });
        m_adminSwatches.append(swatch);
    }
    adminLayout->addStretch(1);
    onRefresh(SettingKey::ADMINCLR, [this] {
        const int chosen = m_settings.get<SettingKey::ADMINCLR>();
        // Must stay in the same order as the admins array, because index i here has to name the
        // swatch appended at index i; with ADMINCLR at 3 only the middle, green swatch gets its
        // mark.
        const int values[] = {2, 3, 0};
        for (int i = 0; i < 3; ++i)
            static_cast<SwatchButton *>(m_adminSwatches[i])->setMarks(values[i] == chosen, false);
    });

    QGroupBox *alerts = group("set_alertserrors");
    auto *alertLayout = new QVBoxLayout(alerts);
    alertLayout->addWidget(flagBox("set_suppress", SettingKey::HIDEALRT));
    auto *show = captioned(new QPushButton, "set_showalerts");
    alertLayout->addWidget(show, 0, Qt::AlignLeft);
    // The window only re-emits the click as showAlertsRequested; what is shown depends on whoever
    // listens.
    connect(show, &QPushButton::clicked, this, &SettingsWindow::showAlertsRequested);

    // Logo: eight pictures; the first button picks the logo, the second the
    // title colours.
    QGroupBox *logo = group("set_logo");
    auto *logoLayout = new QHBoxLayout(logo);
    logoLayout->setSpacing(2);
    for (int n = 0; n < 8; ++n) {
        const TitleColours c = titleColours(n);
        // Each swatch shows the bright and the dim title colour of its number from titleColours.
        auto *swatch = new SwatchButton(QColor::fromRgb(c.bright), QColor::fromRgb(c.dim));
        swatch->setObjectName(QStringLiteral("logo%1").arg(n));
        swatch->setText(QString::number(n));
        // Its tip is the language's (settip.logo).
        logoLayout->addWidget(swatch);
        connect(swatch, &SwatchButton::chosen, this,
                [this, n](bool second) { setLogoChoice(n, second); });
        m_logoSwatches.append(swatch);
    }
    logoLayout->addStretch(1);
    // LOGOCOL1 gives the first mark and LOGOCOL2 the second: with 3 and 5 stored, swatch 3 shows
    // the first mark and swatch 5 the second, and with both at 3 that swatch shows both.
    const auto refreshLogo = [this] {
        for (int n = 0; n < 8; ++n)
            static_cast<SwatchButton *>(m_logoSwatches[n])
                ->setMarks(m_settings.get<SettingKey::LOGOCOL1>() == n,
                           m_settings.get<SettingKey::LOGOCOL2>() == n);
    };
    // Registered under both keys so a change to either one redraws the marks on all eight
    // swatches.
    onRefresh(SettingKey::LOGOCOL1, refreshLogo);
    onRefresh(SettingKey::LOGOCOL2, refreshLogo);

    QGroupBox *focus = group("set_chatuserfocus");
    (new QVBoxLayout(focus))->addWidget(flagBox("set_showfocus", SettingKey::FOCUSBOX));
    QGroupBox *onTop = group("set_msgalerts");
    (new QVBoxLayout(onTop))->addWidget(flagBox("set_alwaysontop", SettingKey::WINONTOP));

    // The two fonts: face and size are chosen as a pair.
    const auto fontGroup = [this](const char *target, SettingKey faceKey, SettingKey sizeKey) {
        QGroupBox *box = group(target);
        auto *l = new QHBoxLayout(box);
        auto *face = new QComboBox;
        auto *size = new QComboBox;
        face->setObjectName(QLatin1String(target) + QStringLiteral("Face"));
        size->setObjectName(QLatin1String(target) + QStringLiteral("Size"));
        // The installed families and the system's fixed and general fonts are looked up once per
        // group, outside the loop, and handed to fontFaceOrFallback for each of the five faces.
        const QStringList installed = QFontDatabase::families();
        const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (int i = 0; i < 5; ++i) {
            face->addItem(fontFaceName(i));
            // Shown in the face that will really be used on this desktop.
            face->setItemData(i, QFont(fontFaceOrFallback(i, installed, fixed, general)),
                              Qt::FontRole);
        }
        // The six sizes are listed as the point sizes fontPointSize gives, but the setting stores
        // only the chosen index.
        for (int i = 0; i < 6; ++i)
            size->addItem(QString::number(fontPointSize(i)));
        l->addWidget(face, 1);
        l->addWidget(size);
        // Connected after the items are added; adding the first item to an empty combo box already
        // emits currentIndexChanged, which would otherwise store index 0 before the refresh ran.
        connect(face, &QComboBox::currentIndexChanged, this,
                [this, faceKey](int i) { m_settings.setValue(faceKey, Settings::Value(i)); });
        connect(size, &QComboBox::currentIndexChanged, this,
                [this, sizeKey](int i) { m_settings.setValue(sizeKey, Settings::Value(i)); });
        const auto refresh = [this, face, size, faceKey, sizeKey] {
            const QSignalBlocker b1(face);
            const QSignalBlocker b2(size);
            // std::get throws std::bad_variant_access unless the stored value for these keys holds
            // an int; the blockers keep these setCurrentIndex calls from writing the values back.
            face->setCurrentIndex(std::get<int>(m_settings.value(faceKey)));
            size->setCurrentIndex(std::get<int>(m_settings.value(sizeKey)));
        };
        // Both keys share one refresh, so a change to either sets both combo boxes again.
        onRefresh(faceKey, refresh);
        onRefresh(sizeKey, refresh);
        return box;
    };
    QGroupBox *chatFont = fontGroup("set_chatpmfont", SettingKey::FNTFACE1, SettingKey::FNTSIZE1);
    QGroupBox *listFont = fontGroup("set_listfont", SettingKey::FNTFACE2, SettingKey::FNTSIZE2);

    // The program's own: desktop notifications and the theme (qzclient.ini).
    auto *desktop = captioned(new QGroupBox, "set_desktop");
    desktop->setObjectName(QStringLiteral("desktopGroup"));
    auto *desktopLayout = new QFormLayout(desktop);
    auto *notify = captioned(new QCheckBox, "set_notifications");
    notify->setObjectName(QStringLiteral("notifications"));
    auto *theme = new QComboBox;
    theme->setObjectName(QStringLiteral("theme"));
    // The items' texts come with the language (retext).
    theme->addItems({QString(), QString(), QString()});
    auto *themeLabel = captioned(new QLabel, "set_theme");
    themeLabel->setBuddy(theme);
    desktopLayout->addRow(notify);
    desktopLayout->addRow(themeLabel, theme);
    if (ProgramOptions *o = m_p.options) {
        notify->setChecked(o->notifications());
        // Set before the connects, so the initial state is not written back to the program
        // options.
        theme->setCurrentIndex(o->theme());
        connect(notify, &QCheckBox::toggled, o, &ProgramOptions::setNotifications);
        connect(theme, &QComboBox::currentIndexChanged, o,
                [o](int i) { o->setTheme(ProgramOptions::Theme(i)); });
    } else {
        // Disabling the group disables the checkbox and the combo box inside it.
        desktop->setEnabled(false);
    }

    grid->addWidget(admin, 0, 0);
    grid->addWidget(alerts, 0, 1);
    grid->addWidget(logo, 1, 0, 1, 2);
    grid->addWidget(focus, 2, 0);
    grid->addWidget(onTop, 2, 1);
    grid->addWidget(chatFont, 3, 0);
    grid->addWidget(listFont, 3, 1);
    grid->addWidget(desktop, 4, 0, 1, 2);
    // The empty row below the groups takes all spare height, keeping the groups packed at the top.
    grid->setRowStretch(5, 1);
    return w;
}

// ---- Connections/Limits ----------------------------------------------------------------

QWidget *SettingsWindow::buildConnectionsTab()
{
    QWidget *w = new QWidget;
    auto *grid = new QGridLayout(w);

    QGroupBox *autoConnect = group("set_autoconn");
    auto *form = new QGridLayout(autoConnect);
    // Builds one line edit bound to a string-valued key: typing stores the text, a refresh sets it
    // only when it differs, and the box is added to m_autoConnectBoxes for
    // applyAutoConnectColours.
    const auto textBox = [this](SettingKey key, const char *name) {
        auto *box = new QLineEdit;
        box->setObjectName(QLatin1String(name));
        connect(box, &QLineEdit::textEdited, this,
                [this, key](const QString &t) { m_settings.setValue(key, Settings::Value(t)); });
        onRefresh(key, [this, box, key] {
            const QString &v = std::get<QString>(m_settings.value(key));
            if (box->text() != v)
                box->setText(v);
        });
        m_autoConnectBoxes.append(box);
        return box;
    };
    QLineEdit *address = textBox(SettingKey::AUTOHUBT, "autoHubAddress");
    QLineEdit *login = textBox(SettingKey::AUTOHUBL, "autoHubLogin");
    QLineEdit *password = textBox(SettingKey::AUTOHUBP, "autoHubPassword");
    // The password is masked on screen; the setting still receives the plain text through
    // textEdited.
    password->setEchoMode(QLineEdit::Password);
    QLabel *addressLabel = label("set_hubaddress");
    QLabel *loginLabel = label("set_login");
    QLabel *passwordLabel = label("set_password");
    addressLabel->setBuddy(address);
    loginLabel->setBuddy(login);
    passwordLabel->setBuddy(password);
    QCheckBox *launch = flagBox("set_connlaunch", SettingKey::AUTOHUBC);
    form->addWidget(addressLabel, 0, 0);
    form->addWidget(address, 0, 1);
    form->addWidget(launch, 1, 1);
    form->addWidget(loginLabel, 2, 0);
    form->addWidget(login, 2, 1);
    form->addWidget(passwordLabel, 3, 0);
    form->addWidget(password, 3, 1);
    // Only a change to the connect-at-launch flag recolours the three auto-connect boxes.
    onRefresh(SettingKey::AUTOHUBC, [this] { applyAutoConnectColours(); });

    QGroupBox *type = group("set_conntype");
    auto *typeLayout = new QHBoxLayout(type);
    m_connectionType = new QComboBox;
    m_connectionType->setObjectName(QStringLiteral("connectionType"));
    const char *types[] = {"Dial-Up", "ISDN", "Cable/DSL", "T1/T3/LAN"};
    for (int i = 0; i < 4; ++i)
        m_connectionType->addItem(connectionIcon(i + 1), QLatin1String(types[i]));
    typeLayout->addWidget(m_connectionType);
    // activated fires only when the user picks an item, not for setCurrentIndex, so the refresh's
    // own changes never reach this handler; list index i is stored as i + 1, so Cable/DSL at index
    // 2 is stored as 3.
    connect(m_connectionType, &QComboBox::activated, this, [this](int i) {
        m_settings.set<SettingKey::USERCONS>(i + 1);
        m_settings.setUserInfoDirty(true);
    });
    onRefresh(SettingKey::USERCONS, [this] {
        const QSignalBlocker block(m_connectionType);
        // The stored 1..4 maps back to combo index 0..3; the throttle is refreshed as well since
        // it is redrawn from here too.
        m_connectionType->setCurrentIndex(m_settings.get<SettingKey::USERCONS>() - 1);
        refreshThrottle();
    });

    QGroupBox *slotGroup = group("set_maxdlul");
    auto *slotsLayout = new QHBoxLayout(slotGroup);
    m_slots = new QScrollBar(Qt::Horizontal);
    m_slots->setObjectName(QStringLiteral("maxSlots"));
    m_slots->setRange(1, 10);
    // A page step of 1 makes a click in the trough move one slot, just like the arrows.
    m_slots->setPageStep(1);
    // Scroll bars take no focus by default; StrongFocus lets the user tab to it and use the arrow
    // keys.
    m_slots->setFocusPolicy(Qt::StrongFocus);
    QLabel *slotsNumber = numberLabel();
    slotsNumber->setObjectName(QStringLiteral("maxSlotsNumber"));
    slotsLayout->addWidget(m_slots, 1);
    slotsLayout->addWidget(slotsNumber);
    connect(m_slots, &QScrollBar::valueChanged, this, [this](int n) {
        // markSlotsDirty is reached only when set returns true.
        if (m_settings.set<SettingKey::MAXSLOTS>(n))
            m_p.actions->markSlotsDirty();
    });
    onRefresh(SettingKey::MAXSLOTS, [this, slotsNumber] {
        const QSignalBlocker block(m_slots);
        m_slots->setValue(m_settings.get<SettingKey::MAXSLOTS>());
        slotsNumber->setText(QString::number(m_slots->value()));
    });

    QGroupBox *throttle = group("set_upthrottle");
    auto *throttleLayout = new QVBoxLayout(throttle);
    throttleLayout->addWidget(flagBox("set_enabledup", SettingKey::THROTTLE));
    m_throttle = slider(1, 32);
    m_throttle->setObjectName(QStringLiteral("throttle"));
    m_throttleLabel = new QLabel;
    m_throttleLabel->setObjectName(QStringLiteral("throttleLabel"));
    throttleLayout->addWidget(m_throttle);
    throttleLayout->addWidget(m_throttleLabel);
    connect(m_throttle, &QSlider::valueChanged, this, [this](int n) {
        // Each slider step is written and the throttle display redrawn at once, without waiting
        // for a refresh.
        m_settings.set<SettingKey::THROTNUM>(n);
        refreshThrottle();
    });
    onRefresh(SettingKey::THROTNUM, [this] { refreshThrottle(); });

    QGroupBox *onePerUser = group("set_oneup");
    (new QVBoxLayout(onePerUser))->addWidget(flagBox("set_oneuprestrict", SettingKey::ONEULPIP));
    // Uses the same caption key as the group above, so both groups show the same title; the second
    // is given its own object name so the two can be told apart.
    QGroupBox *zeroSharers = group("set_oneup");
    zeroSharers->setObjectName(QStringLiteral("set_oneup2"));
    auto *block = captioned(new QCheckBox, "set_blockzero");
    block->setObjectName(QStringLiteral("blockZeroSharers"));
    // Set before the toggled connection, so the initial state is not written back.
    block->setChecked(m_settings.blockZeroSharers());
    (new QVBoxLayout(zeroSharers))->addWidget(block);
    connect(block, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setBlockZeroSharers(on); });
    connect(&m_settings, &Settings::blockZeroSharersChanged, block, [block](bool on) {
        // Blocks toggled so a change from Settings is not written straight back to it.
        const QSignalBlocker b(block);
        block->setChecked(on);
    });

    // The program's own (qzclient.ini): the listening ports forwarded on the
    // router, in direct mode.
    QGroupBox *router = group("set_router");
    auto *mapPorts = captioned(new QCheckBox, "set_mapports");
    (new QVBoxLayout(router))->addWidget(mapPorts);
    if (ProgramOptions *o = m_p.options) {
        // Read from the program options before the connect, so the initial state is not written
        // back.
        mapPorts->setChecked(o->mapPorts());
        connect(mapPorts, &QCheckBox::toggled, o, &ProgramOptions::setMapPorts);
        connect(o, &ProgramOptions::mapPortsChanged, mapPorts, [mapPorts](bool on) {
            const QSignalBlocker b(mapPorts);
            mapPorts->setChecked(on);
        });
    } else {
        // Without program options the checkbox stays unchecked and cannot be changed.
        mapPorts->setEnabled(false);
    }

    grid->addWidget(autoConnect, 0, 0, 1, 2);
    grid->addWidget(type, 1, 0);
    grid->addWidget(slotGroup, 1, 1);
    grid->addWidget(throttle, 2, 0, 1, 2);
    grid->addWidget(onePerUser, 3, 0, 1, 2);
    grid->addWidget(zeroSharers, 4, 0, 1, 2);
    grid->addWidget(router, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
    return w;
}

// ---- Trackers --------------------------------------------------------------------------

QWidget *SettingsWindow::buildTrackersTab()
{
    QVBoxLayout *layout;
    QWidget *w = page(layout);
    QGroupBox *trackers = group("set_trackeraddresses");
    auto *grid = new QGridLayout(trackers);
    m_trackers = new QListWidget;
    m_trackers->setObjectName(QStringLiteral("trackers"));
    m_trackerEntry = new QLineEdit;
    m_trackerEntry->setObjectName(QStringLiteral("trackerEntry"));
    // The window itself filters this box's events, through its eventFilter override.
    m_trackerEntry->installEventFilter(this);
    auto *add = captioned(new QPushButton, "set_addtracker");
    auto *remove = captioned(new QPushButton, "set_deltracker");
    auto *clear = captioned(new QPushButton, "set_cleartracker");
    grid->addWidget(m_trackers, 0, 0, 1, 3);
    grid->addWidget(m_trackerEntry, 1, 0, 1, 3);
    grid->addWidget(add, 2, 0);
    grid->addWidget(remove, 2, 1);
    grid->addWidget(clear, 2, 2);
    connect(add, &QPushButton::clicked, this, &SettingsWindow::addTracker);
    // Enter in the box adds the tracker just as the button does.
    connect(m_trackerEntry, &QLineEdit::returnPressed, this, &SettingsWindow::addTracker);
    connect(remove, &QPushButton::clicked, this, &SettingsWindow::removeTracker);
    connect(clear, &QPushButton::clicked, this,
            [this] { m_settings.set<SettingKey::TRACKADD>({}); });
    onRefresh(SettingKey::TRACKADD, [this] {
        m_trackers->clear();
        // Rebuilt in full on every refresh, so any selection is lost.
        m_trackers->addItems(m_settings.get<SettingKey::TRACKADD>());
    });
    layout->addWidget(trackers, 1);
    return w;
}

// ---- Advanced ---------------------------------------------------------------------------

QWidget *SettingsWindow::buildAdvancedTab()
{
    QWidget *w = new QWidget;
    auto *grid = new QGridLayout(w);

    QGroupBox *accel = group("set_dlacc");
    QCheckBox *accelBox = flagBox("set_enableacc", SettingKey::ACCELER8);
    // Disabled, so the box only shows the stored ACCELER8 value and cannot change it.
    accelBox->setEnabled(false);
    (new QVBoxLayout(accel))->addWidget(accelBox);

    QGroupBox *debugging = group("set_debugging");
    auto *debugLayout = new QVBoxLayout(debugging);
    m_debugging = captioned(new QCheckBox, "set_enabledebug");
    auto *note = new QLabel(QStringLiteral(
        "Note: This option is for the use of QZ alpha/beta core testers.  It isn't saved as part "
        "of settings and will need to be set each time you wish to run debug mode."));
    note->setWordWrap(true);
    debugLayout->addWidget(m_debugging);
    debugLayout->addWidget(note);
    connect(m_debugging, &QCheckBox::toggled, this, [this](bool on) {
        // Debugging is not bound to any setting; the box switches the debug log directly, and does
        // nothing when there is none.
        if (m_p.debugLog)
            m_p.debugLog->setEnabled(on);
    });

    QGroupBox *self = group("set_noself");
    (new QVBoxLayout(self))->addWidget(flagBox("set_omitown", SettingKey::OMITMINE));

    QGroupBox *ports = group("set_listport");
    auto *portGrid = new QGridLayout(ports);
    m_port1 = new QLineEdit;
    m_port1->setObjectName(QStringLiteral("port1"));
    m_port2 = new QLineEdit;
    m_port2->setObjectName(QStringLiteral("port2"));
    m_assigned1 = new QLineEdit;
    m_assigned1->setObjectName(QStringLiteral("assigned1"));
    m_assigned2 = new QLineEdit;
    m_assigned2->setObjectName(QStringLiteral("assigned2"));
    for (QLineEdit *assigned : {m_assigned1, m_assigned2}) {
        assigned->setReadOnly(true);
        // Read-only with click focus: Tab skips the assigned ports, but a click still places the
        // cursor so the number can be selected and copied.
        assigned->setFocusPolicy(Qt::ClickFocus);
    }
    QLabel *one = label("set_portone");
    QLabel *two = label("set_porttwo");
    one->setBuddy(m_port1);
    two->setBuddy(m_port2);
    portGrid->addWidget(label("set_preferred"), 0, 1);
    portGrid->addWidget(label("set_assigned"), 0, 2);
    portGrid->addWidget(one, 1, 0);
    portGrid->addWidget(m_port1, 1, 1);
    portGrid->addWidget(m_assigned1, 1, 2);
    portGrid->addWidget(two, 2, 0);
    portGrid->addWidget(m_port2, 2, 1);
    portGrid->addWidget(m_assigned2, 2, 2);
    const auto bindPort = [this](QLineEdit *box, SettingKey key) {
        // Each keystroke stores the port text and marks the user info dirty; checking it is left
        // to portLeft when editing ends.
        connect(box, &QLineEdit::textEdited, this, [this, key](const QString &t) {
            m_settings.setValue(key, Settings::Value(t));
            m_settings.setUserInfoDirty(true);
        });
        connect(box, &QLineEdit::editingFinished, this, [this, box] { portLeft(box); });
        onRefresh(key, [this, box, key] {
            const QString &v = std::get<QString>(m_settings.value(key));
            if (box->text() != v)
                box->setText(v);
        });
    };
    bindPort(m_port1, SettingKey::LISTPORT);
    bindPort(m_port2, SettingKey::LISTPRT2);

    QGroupBox *results = group("set_maxsearchres");
    auto *resultGrid = new QGridLayout(results);
    const QString tip = QStringLiteral("Maximum number of results to return on searches.");
    QSlider *out = slider(250, 1000);
    QSlider *in = slider(250, 3000);
    out->setObjectName(QStringLiteral("resultsOut"));
    in->setObjectName(QStringLiteral("resultsIn"));
    QLabel *outNumber = numberLabel();
    QLabel *inNumber = numberLabel();
    outNumber->setObjectName(QStringLiteral("resultsOutNumber"));
    inNumber->setObjectName(QStringLiteral("resultsInNumber"));
    QLabel *outLabel = label("set_out");
    QLabel *inLabel = label("set_in");
    outLabel->setBuddy(out);
    inLabel->setBuddy(in);
    // Both sliders get the same tooltip text.
    for (QWidget *x : {static_cast<QWidget *>(out), static_cast<QWidget *>(in)})
        x->setToolTip(tip);
    resultGrid->addWidget(outLabel, 0, 0);
    resultGrid->addWidget(out, 0, 1);
    resultGrid->addWidget(outNumber, 0, 2);
    resultGrid->addWidget(inLabel, 1, 0);
    resultGrid->addWidget(in, 1, 1);
    resultGrid->addWidget(inNumber, 1, 2);
    // The numbers, and the limits with them, take the slider's value when
    // the mouse button is pressed or released on it, and at every key step.
    const auto bindResults = [this](QSlider *s, QLabel *number, SettingKey key) {
        // Writes the slider's current value to the key and shows it in the number beside it.
        const auto take = [this, s, number, key] {
            m_settings.setValue(key, Settings::Value(s->value()));
            number->setText(QString::number(s->value()));
        };
        connect(s, &QSlider::sliderPressed, this, take);
        connect(s, &QSlider::sliderReleased, this, take);
        // valueChanged also fires during a drag, but then isSliderDown is true and nothing is
        // stored; the press and the release store the value, so a drag from 250 to 800 writes 250
        // and then 800, not every value between.
        connect(s, &QSlider::valueChanged, this, [s, take] {
            if (!s->isSliderDown())
                take();
        });
    };
    bindResults(out, outNumber, SettingKey::RESLTOUT);
    bindResults(in, inNumber, SettingKey::RESULTIN);
    const auto refreshOut = [this, out, outNumber] {
        const QSignalBlocker block(out);
        // The slider's position comes from outSliderValue while the number shows RESLTOUT, so the
        // two are read separately and are both refreshed when either signal arrives.
        out->setValue(m_settings.outSliderValue());
        outNumber->setText(QString::number(m_settings.get<SettingKey::RESLTOUT>()));
    };
    onRefresh(SettingKey::RESLTOUT, refreshOut);
    // Also refreshed when Settings reports a new slider value, which is not tied to a change of
    // RESLTOUT.
    connect(&m_settings, &Settings::outSliderValueChanged, this, refreshOut);
    onRefresh(SettingKey::RESULTIN, [this, in, inNumber] {
        const QSignalBlocker block(in);
        in->setValue(m_settings.get<SettingKey::RESULTIN>());
        inNumber->setText(QString::number(in->value()));
    });

    QGroupBox *method = group("set_connmethod");
    auto *methodLayout = new QHBoxLayout(method);
    QCheckBox *passive = flagBox("set_passively", SettingKey::PASSCONN);
    passive->setToolTip(QStringLiteral("If you are behind a router, check this box!!"));
    // Toggling passive mode marks the user info dirty in addition to what the flag box itself
    // does.
    connect(passive, &QCheckBox::toggled, this, [this] { m_settings.setUserInfoDirty(true); });
    auto *help = new QPushButton(QStringLiteral("?"));
    help->setObjectName(QStringLiteral("passiveHelp"));
    help->setAccessibleName(QStringLiteral("Help on passive mode"));
    help->setMaximumWidth(help->fontMetrics().horizontalAdvance(QStringLiteral("?")) * 4 + 12);
    connect(help, &QPushButton::clicked, this, [this] {
        // The help text goes out through the alert sink as an information message, not as a dialog
        // of this window.
        raiseInformation(m_p.alerts,
                         QStringLiteral("UI-INFO: Check this box if you have connection "
                                        "difficulties and are behind a firewall/router."));
    });
    methodLayout->addWidget(passive);
    methodLayout->addStretch(1);
    methodLayout->addWidget(help);

    auto *timeout = captioned(new QGroupBox, "set_timeout");
    timeout->setObjectName(QStringLiteral("timeoutGroup"));
    auto *timeoutLayout = new QHBoxLayout(timeout);
    m_timeout = slider(30, 300);
    m_timeout->setObjectName(QStringLiteral("timeout"));
    m_timeoutBox = new QLineEdit;
    m_timeoutBox->setObjectName(QStringLiteral("timeoutBox"));
    m_timeoutBox->setMaximumWidth(m_timeoutBox->fontMetrics().horizontalAdvance(u'0') * 6 + 16);
    timeoutLayout->addWidget(m_timeout, 1);
    timeoutLayout->addWidget(m_timeoutBox);
    connect(m_timeout, &QSlider::valueChanged, this, [this](int n) {
        // The box follows every slider step, and setUserInfoDirty is reached only when set returns
        // true.
        m_timeoutBox->setText(QString::number(n));
        if (m_settings.set<SettingKey::XTIMEOUT>(n))
            m_settings.setUserInfoDirty(true);
    });
    connect(m_timeoutBox, &QLineEdit::textEdited, this, [this](const QString &t) {
        bool ok = false;
        const int n = t.toInt(&ok);
        // Only whole numbers from 30 to 300 move the slider: typing "3" leaves it alone, and "30"
        // moves it, after which the slider's handler writes "30" back into the box; anything else
        // is left for timeoutLeft when editing ends.
        if (ok && n >= 30 && n <= 300)
            m_timeout->setValue(n);
    });
    connect(m_timeoutBox, &QLineEdit::editingFinished, this, &SettingsWindow::timeoutLeft);
    onRefresh(SettingKey::XTIMEOUT, [this] {
        // The slider is blocked, so its handler does not store the value or mark the user info
        // dirty; that is why the box has to be set explicitly here.
        const QSignalBlocker block(m_timeout);
        m_timeout->setValue(m_settings.get<SettingKey::XTIMEOUT>());
        m_timeoutBox->setText(QString::number(m_timeout->value()));
    });

    grid->addWidget(accel, 0, 0);
    grid->addWidget(debugging, 0, 1, 2, 1);
    grid->addWidget(self, 1, 0);
    grid->addWidget(ports, 2, 0);
    grid->addWidget(results, 2, 1);
    grid->addWidget(method, 3, 0);
    grid->addWidget(timeout, 3, 1);
    grid->setRowStretch(4, 1);
    // Equal stretch on both columns splits the spare width evenly between them.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return w;
}

} // namespace qz
