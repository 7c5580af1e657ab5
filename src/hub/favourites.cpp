/*
 * A table model over the favourite hub list kept in the settings, holding no copy of its own.
 * Every read fetches the list from the settings. Every edit builds a new list, writes it back with
 * set and, through store, saves the file when there is one. A settings change of FAVOHUBS resets
 * the model, so views follow changes made from anywhere. Only the display role is served.
 */
#include "hub/favourites.h"

#include "settings/settings.h"
#include "settings/settings_file.h"

#include <algorithm>

namespace qz {

FavouritesModel::FavouritesModel(Settings &settings, SettingsFile *file, QObject *parent)
    : QAbstractTableModel(parent)
    , m_settings(settings)
    , m_file(file)
{
    // A load, a reload and the passwords arriving from the store all change
    // the list underneath the view.
    connect(&m_settings, &Settings::changed, this, [this](SettingKey key) {
        if (key == SettingKey::FAVOHUBS) {
            beginResetModel();
            endResetModel();
        }
    });
}

// Returns a fresh copy of the list on every call, and rowCount, favourite and the editing methods
// each take their own copy.
QList<FavouriteHub> FavouritesModel::favourites() const
{
    return m_settings.get<SettingKey::FAVOHUBS>();
}

FavouriteHub FavouritesModel::favourite(int row) const
{
    // value() gives a default-constructed FavouriteHub for a row out of range.
    return favourites().value(row);
}

int FavouritesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(favourites().size());
}

int FavouritesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

namespace {
// Any column past Login shows the mask, and only when a password is set. Sorting on that column
// therefore only separates hubs with a password from those without.
QString cell(const FavouriteHub &h, int column)
{
    switch (column) {
    case FavouritesModel::NameColumn:
        return h.name;
    case FavouritesModel::AddressColumn:
        return h.address;
    case FavouritesModel::LoginColumn:
        return h.login;
    default:
        return h.password.isEmpty() ? QString() : FavouritesModel::passwordMask();
    }
}
} // namespace

QVariant FavouritesModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, rows past the list and columns past kColumns before reading the
    // hub.
    const QList<FavouriteHub> &hubs = m_settings.get<SettingKey::FAVOHUBS>();
    if (!index.isValid() || index.row() >= hubs.size() || index.column() >= kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return cell(hubs.at(index.row()), index.column());
    return {};
}

QVariant FavouritesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section >= 0 && section < m_headings.size() ? QVariant(m_headings.at(section))
                                                       : QVariant();
}

void FavouritesModel::setHeading(int column, const QString &text)
{
    // A column out of range or an unchanged heading emits nothing.
    if (column < 0 || column >= m_headings.size() || m_headings.at(column) == text)
        return;
    m_headings[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void FavouritesModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumns)
        return;
    QList<FavouriteHub> hubs = favourites();
    // The comparison is case-insensitive, so "alpha" comes before "Beta" in ascending order. The
    // sort is stable, so rows with equal text keep their previous order. The result goes to the
    // settings with set and not through store, so sorting alone does not save the file.
    std::stable_sort(hubs.begin(), hubs.end(), [&](const FavouriteHub &a, const FavouriteHub &b) {
        // The password column sorts by what it shows, so the order tells nothing.
        const int c = cell(a, column).compare(cell(b, column), Qt::CaseInsensitive);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    m_settings.set<SettingKey::FAVOHUBS>(std::move(hubs));
}

QString FavouritesModel::withoutSeparator(QString text)
{
    // Strips every U+00F7 character from the text.
    return text.remove(QChar(0x00F7));
}

void FavouritesModel::accept(int mode, const FavouriteHub &hub, const FavouriteHub &edited)
{
    QList<FavouriteHub> hubs = favourites();
    // mode is the 1-based row. For example, mode 3 looks at index 2. If that row still equals
    // edited it is removed; otherwise the first equal favourite anywhere is removed. If none
    // matches, nothing is removed and the result is simply added.
    if (mode != kAddMode) {
        // The list may have changed while the editor was open (a settings
        // reload reverses it): replace the favourite that was edited, never
        // whatever now sits at its old row.
        const qsizetype at = mode - 1;
        if (at >= 0 && at < hubs.size() && hubs.at(at) == edited)
            hubs.removeAt(at);
        else if (const qsizetype found = hubs.indexOf(edited); found >= 0)
            hubs.removeAt(found);
    }
    // The new or edited favourite always goes first, with the separator removed from all four
    // fields.
    hubs.prepend({withoutSeparator(hub.name), withoutSeparator(hub.address),
                  withoutSeparator(hub.login), withoutSeparator(hub.password)});
    store(std::move(hubs));
}

void FavouritesModel::remove(int row)
{
    QList<FavouriteHub> hubs = favourites();
    if (row < 0 || row >= hubs.size())
        return;
    hubs.removeAt(row);
    store(std::move(hubs));
}

// With a null file only the live settings change.
void FavouritesModel::store(QList<FavouriteHub> hubs)
{
    m_settings.set<SettingKey::FAVOHUBS>(std::move(hubs));
    if (m_file)
        m_file->SaveSettings(m_settings);
}

} // namespace qz
