/*
 * Provides the dialog that adds or edits one favourite hub in FavouritesModel. m_mode holds 0 when
 * adding and row + 1 when editing, and the window title follows it. Accept and Cancel both end in
 * done. On Accept, done passes the mode, the four box texts and the favourite as it was when
 * opened to the model's accept. In every case it then emits closed, which the owning window uses
 * to re-enable itself.
 */
#include "hub/ui/favourite_editor.h"

#include "hub/favourites.h"
#include "settings/ui/text_binding.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qz {

namespace {
// Wraps one line edit in its own titled, marked group box, appends the group to the given layout
// and returns the edit.
QLineEdit *titledBox(const QString &title, const char *target, QVBoxLayout *into, QWidget *parent)
{
    auto *group = marked(new QGroupBox(title, parent), target);
    auto *box = new QLineEdit(group);
    auto *layout = new QVBoxLayout(group);
    layout->addWidget(box);
    into->addWidget(group);
    return box;
}
} // namespace

FavouriteEditor::FavouriteEditor(FavouritesModel &favourites, QWidget *parent)
    : QDialog(parent)
    , m_favourites(favourites)
{
    setWindowTitle(m_addingTitle);
    auto *layout = new QVBoxLayout(this);
    m_name = titledBox(QStringLiteral("Hub Name"), "hubs.heading.name", layout, this);
    m_address = titledBox(QStringLiteral("Hub Address"), "set_hubaddress", layout, this);
    m_login = titledBox(QStringLiteral("Login"), "set_login", layout, this);
    m_password = titledBox(QStringLiteral("Password"), "set_password", layout, this);
    m_password->setEchoMode(QLineEdit::Password);
    m_name->setObjectName(QStringLiteral("favouriteName"));
    m_address->setObjectName(QStringLiteral("favouriteAddress"));
    m_login->setObjectName(QStringLiteral("favouriteLogin"));
    m_password->setObjectName(QStringLiteral("favouritePassword"));

    m_accept = marked(new QPushButton(QStringLiteral("Accept"), this), "favourites.button.accept");
    m_cancel = marked(new QPushButton(QStringLiteral("Cancel"), this), "set_cancel");
    m_accept->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_accept);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FavouriteEditor::setTitles(const QString &adding, const QString &editing)
{
    m_addingTitle = adding;
    m_editingTitle = editing;
    // Updates the visible title at once, picking the editing title whenever the mode is a row
    // (greater than 0).
    setWindowTitle(m_mode > 0 ? m_editingTitle : m_addingTitle);
}

FavouriteHub FavouriteEditor::boxes() const
{
    return {m_name->text(), m_address->text(), m_login->text(), m_password->text()};
}

void FavouriteEditor::setBoxes(const FavouriteHub &hub)
{
    m_name->setText(hub.name);
    m_address->setText(hub.address);
    m_login->setText(hub.login);
    m_password->setText(hub.password);
}

void FavouriteEditor::openToAdd()
{
    m_mode = FavouritesModel::kAddMode;
    m_edited = {};
    setWindowTitle(m_addingTitle);
    show();
    raise();
    activateWindow();
    m_name->setFocus();
}

void FavouriteEditor::openToAdd(const QString &name, const QString &address)
{
    m_name->setText(name);
    m_address->setText(address);
    // Only name and address are replaced; login and password keep what they held from earlier use.
    openToAdd();
}

void FavouriteEditor::openToEdit(int row)
{
    // An out-of-range row leaves the editor closed and unchanged.
    if (row < 0 || row >= m_favourites.rowCount())
        return;
    m_edited = m_favourites.favourite(row);
    setBoxes(m_edited);
    // The stored mode is 1-based, so row 0 becomes mode 1 and 0 keeps meaning "add".
    m_mode = row + 1;
    setWindowTitle(m_editingTitle);
    show();
    raise();
    activateWindow();
    m_name->setFocus();
}

void FavouriteEditor::done(int result)
{
    // When adding, m_edited is the empty favourite set by openToAdd.
    if (result == QDialog::Accepted)
        m_favourites.accept(m_mode, boxes(), m_edited);
    m_edited = {};
    QDialog::done(result);
    // Emitted last, after the dialog has been hidden by QDialog::done.
    Q_EMIT closed();
}

} // namespace qz
