#include "app/ui/language_binding.h"

#include "app/client.h"
#include "app/ui/main_window.h"
#include "app/ui/users_chat_panel.h"
#include "chat/ui/chat_view.h"
#include "hub/hub_list.h"
#include "hub/ui/connect_panel.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "hub/user_table.h"
#include "settings/language_table.h"
#include "settings/ui_texts.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <functional>

namespace qz {

void bindLanguageTexts(Client &client, MainWindow &window, ConnectPanel &panel)
{
    UiTexts &texts = client.texts();
    QHash<QString, std::function<void(const QString &)>> apply;

    const struct
    {
        MainWindow::Section section;
        MainWindow::Panel panel;
        const char *name;
    } sections[] = {
        {MainWindow::Hublists, MainWindow::ConnectPanel, "hublists"},
        {MainWindow::Chat, MainWindow::ChatPanel, "chat"},
        {MainWindow::Search, MainWindow::SearchPanel, "search"},
        {MainWindow::Transfers, MainWindow::TransfersPanel, "transfers"},
    };
    for (const auto &s : sections) {
        QToolButton *button = window.sectionButton(s.section);
        apply.insert(QStringLiteral("main.button.") + QLatin1String(s.name),
                     [button](const QString &t) { button->setText(t); });
        MainWindow *w = &window;
        const MainWindow::Panel p = s.panel;
        apply.insert(QStringLiteral("main.title.") + QLatin1String(s.name),
                     [w, p](const QString &t) { w->setPanelTitle(p, t); });
    }
    for (auto [section, name] :
         {std::pair{MainWindow::News, "news"}, std::pair{MainWindow::Settings, "settings"}}) {
        QToolButton *button = window.sectionButton(section);
        apply.insert(QStringLiteral("main.button.") + QLatin1String(name),
                     [button](const QString &t) { button->setText(t); });
    }

    // What each section is for, and the Help menu.
    const char *tipNames[] = {"hublists", "chat", "search", "transfers", "news", "settings"};
    for (int i = 0; i < 6; ++i) {
        QToolButton *button = window.sectionButton(static_cast<MainWindow::Section>(i));
        apply.insert(QStringLiteral("main.tip.") + QLatin1String(tipNames[i]),
                     [button](const QString &t) { button->setToolTip(t); });
    }
    QMenu *help = window.helpMenu();
    apply.insert(QStringLiteral("main.menu.help"), [help](const QString &t) { help->setTitle(t); });
    MainWindow *w = &window;
    apply.insert(QStringLiteral("main.menu.helpguide"),
                 [w](const QString &t) { w->setHelpGuideCaption(t); });
    if (auto *about = help->findChild<QAction *>(QStringLiteral("aboutAction")))
        apply.insert(QStringLiteral("main.menu.about"),
                     [about](const QString &t) { about->setText(t); });

    // The Connect/Trackers panel.
    const auto setButton = [&apply](const char *id, QAbstractButton *b) {
        apply.insert(QLatin1String(id), [b](const QString &t) { b->setText(t); });
    };
    setButton("hubs.button.disconnect", panel.disconnectButton());
    setButton("hubs.button.connect", panel.connectButton());
    setButton("hubs.button.favourites", panel.favouritesButton());
    setButton("hubs.button.list", panel.listButton());
    HubListModel *hubs = &client.hubList();
    const char *hubHeadings[] = {"hubs.heading.name", "hubs.heading.description",
                                 "hubs.heading.users", "hubs.heading.address"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(hubHeadings[column]),
                     [hubs, column](const QString &t) { hubs->setHeading(column, t); });
    for (QAction *a : panel.hubListMenu()->actions()) {
        if (a->text() == u"Add To Favourites")
            apply.insert(QStringLiteral("hubsmenu.addtofav"),
                         [a](const QString &t) { a->setText(t); });
    }

    // The user list: headings and menu (its actions are named by their keys).
    UserListModel *users = &client.userTable().model();
    const char *userHeadings[] = {"users.heading.name", "users.heading.share",
                                  "users.heading.connection", "users.heading.mode"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(userHeadings[column]), [users, column](const QString &t) {
            users->setHeading(UserListModel::NameColumn + column, t);
        });
    UsersChatPanel *chatPanel = window.usersChatPanel();
    if (auto *list = qobject_cast<UserListView *>(chatPanel->userList())) {
        for (QAction *a : list->userMenu()->actions()) {
            // Only the items a language file can name: the others (the games)
            // keep their own text.
            const QString id = QString(a->objectName()).replace(u'_', u'.');
            if (a->objectName().startsWith(QLatin1String("usermenu_")) && findLanguageTarget(id))
                apply.insert(id, [a](const QString &t) { a->setText(t); });
        }
    }
    if (auto *view = qobject_cast<chat::ChatView *>(chatPanel->chatView())) {
        const auto setMenu = [view, &texts](const QString &) {
            view->setMenuTexts(texts.text(u"chatmenu.copy"), texts.text(u"chatmenu.selectall"));
        };
        apply.insert(QStringLiteral("chatmenu.copy"), setMenu);
        apply.insert(QStringLiteral("chatmenu.selectall"), setMenu);
    }

    for (auto it = apply.cbegin(); it != apply.cend(); ++it)
        it.value()(texts.text(it.key()));
    QObject::connect(&texts, &UiTexts::textChanged, &window,
                     [apply](const QString &id, const QString &text) {
                         if (const auto f = apply.value(id))
                             f(text);
                     });
}

} // namespace qz
