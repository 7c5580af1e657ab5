#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace qz {

// The visible texts a language file replaces (see language_table.h), by
// target id. Every window shows text(id) and follows textChanged; windows
// created later read the current texts when they are built. Until a language
// is applied every text is its English one.
class UiTexts final : public QObject
{
    Q_OBJECT
public:
    explicit UiTexts(QObject *parent = nullptr);

    // The current text of a target; an id that is no target reads empty.
    QString text(QStringView id) const;
    // Sets one target; false when the id is unknown. textChanged fires only
    // on a real change.
    bool setText(QStringView id, const QString &text);

    // Every target back to its English text (the built-in language).
    void resetToEnglish();

    // One language-file entry: sets every target of the key (each with its
    // suffix). False when the key is not in the table.
    bool applyEntry(QStringView key, const QString &value);

Q_SIGNALS:
    void textChanged(const QString &id, const QString &text);

private:
    QHash<QString, QString> m_texts;
};

} // namespace qz
