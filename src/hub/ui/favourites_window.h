#pragma once

#include <QWidget>

class QModelIndex;
class QPushButton;
class QTreeView;

namespace qz {

class FavouriteEditor;
class FavouritesModel;
class SortOrderFlag;

// "Favourite Hubs": the list of favourites with "Add", "Edit" and "Delete".
// A double click asks the hub session to connect with the row's operator
// login. Closing the window hides it; it lives as long as the program.
class FavouritesWindow final : public QWidget
{
    Q_OBJECT
public:
    // sortOrder is the switch shared with the user list's column sort.
    FavouritesWindow(FavouritesModel &favourites, SortOrderFlag &sortOrder,
                     QWidget *parent = nullptr);
    ~FavouritesWindow() override;

    // "Add To Favourites" from the hub list: the editor in add mode with the
    // hub's name and address filled in.
    void openEditorForAdd(const QString &name, const QString &address);

    void addClicked();
    void editClicked();
    void deleteClicked();
    void rowDoubleClicked(const QModelIndex &index);
    void columnClicked(int column);

    FavouriteEditor *editor() const { return m_editor; }
    QTreeView *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *deleteButton() const { return m_delete; }

Q_SIGNALS:
    // Connect to address; operatorCredentials become login + password and
    // "Login as a hub operator." is ticked.
    void favouriteActivated(const QString &address, const QString &login, const QString &password);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int selectedRow() const;
    void showEditor();

    FavouritesModel &m_favourites;
    SortOrderFlag &m_sortOrder;
    FavouriteEditor *m_editor;
    QTreeView *m_list;
    QPushButton *m_add;
    QPushButton *m_edit;
    QPushButton *m_delete;
};

} // namespace qz
