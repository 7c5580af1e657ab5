#pragma once

#include "settings/setting_keys.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

namespace qz {

class Settings;
class SettingsFile;

// The favourite hubs, kept in the live settings (FAVOHUBS), first row first,
// and shown as "Hub Name", "Hub Address", "Login", "Password". Passwords are
// never shown: the column holds a fixed mask when one is set. Every change
// saves the settings, which hand the passwords to the credential store.
class FavouritesModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, AddressColumn, LoginColumn, PasswordColumn };
    static constexpr int kColumns = 4;
    // The editor's mode for a new favourite; otherwise the 1-based row edited.
    static constexpr int kAddMode = 0;

    // file may be null: changes are then not saved (tests, no settings file).
    FavouritesModel(Settings &settings, SettingsFile *file, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A language's column heading.
    void setHeading(int column, const QString &text);
    // Compares the cell texts as text and keeps the order in the settings,
    // so the next save writes the list as shown.
    void sort(int column, Qt::SortOrder order) override;

    Settings &settings() const { return m_settings; }
    QList<FavouriteHub> favourites() const;
    FavouriteHub favourite(int row) const;

    // "Accept" in the editor. mode is kAddMode, or the 1-based row that was
    // opened for editing, whose favourite was `edited` then: that row is
    // replaced. The new or edited favourite goes to the top, without "÷".
    void accept(int mode, const FavouriteHub &hub, const FavouriteHub &edited = {});
    // "Delete": removes the row; a row out of range does nothing.
    void remove(int row);

    static QString passwordMask() { return QStringLiteral("********"); }
    // "÷" separates the fields in the settings file; it is taken out.
    static QString withoutSeparator(QString text);

private:
    QStringList m_headings{QStringLiteral("Hub Name"), QStringLiteral("Hub Address"),
                           QStringLiteral("Login"), QStringLiteral("Password")};
    void store(QList<FavouriteHub> hubs);

    Settings &m_settings;
    SettingsFile *m_file;
};

} // namespace qz
