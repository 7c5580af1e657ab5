#pragma once

#include "settings/setting_keys.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qz {

class FavouritesModel;

// "Add Favourite Hub": name, address, login and password. Opened to add
// (mode 0, "NONE") or to edit the row at a 1-based position. The boxes keep
// what they last held when opened to add. Accept stores the favourite at the
// top of the list and saves; Cancel (or closing the window) changes nothing.
class FavouriteEditor final : public QDialog
{
    Q_OBJECT
public:
    explicit FavouriteEditor(FavouritesModel &favourites, QWidget *parent = nullptr);

    void openToAdd();
    void openToAdd(const QString &name, const QString &address);
    void openToEdit(int row); // 0-based row of the list

    int mode() const { return m_mode; }
    FavouriteHub boxes() const;
    void setBoxes(const FavouriteHub &hub);

    QLineEdit *nameBox() const { return m_name; }
    QLineEdit *addressBox() const { return m_address; }
    QLineEdit *loginBox() const { return m_login; }
    QLineEdit *passwordBox() const { return m_password; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The window's titles when adding and when editing, in the chosen language.
    void setTitles(const QString &adding, const QString &editing);
    const QString &addingTitle() const { return m_addingTitle; }
    const QString &editingTitle() const { return m_editingTitle; }

    void done(int result) override;

Q_SIGNALS:
    // The editor closed, by Accept or Cancel: the favourites window is usable again.
    void closed();

private:
    FavouritesModel &m_favourites;
    int m_mode = 0;
    FavouriteHub m_edited; // the favourite as it was when opened to edit
    QString m_addingTitle = QStringLiteral("Add Favourite Hub");
    QString m_editingTitle = QStringLiteral("Edit Favourite Hub");

    QLineEdit *m_name;
    QLineEdit *m_address;
    QLineEdit *m_login;
    QLineEdit *m_password;
    QPushButton *m_accept;
    QPushButton *m_cancel;
};

} // namespace qz
