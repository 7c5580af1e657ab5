#pragma once

#include <QObject>
#include <QString>

namespace qz {

// ignoreList: the users whose chat is dropped, kept as bracketed user numbers
// ("[12][40]"). A number is ignored exactly when its bracketed form occurs in
// the text; the brackets keep 1 from matching inside 12. Emptied on connect.
class IgnoreList final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QString &text() const { return m_text; }
    bool isIgnored(int number) const { return m_text.contains(token(number)); }

    // Appends the number unless it is already there; true when it was added.
    bool add(int number);
    // Removes every occurrence of the number.
    void remove(int number);
    void clear();

    static QString token(int number)
    {
        return QLatin1Char('[') + QString::number(number) + QLatin1Char(']');
    }

Q_SIGNALS:
    // Fires once per real change.
    void changed();

private:
    QString m_text;
};

} // namespace qz
