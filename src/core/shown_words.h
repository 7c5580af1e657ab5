#pragma once

#include <QHash>
#include <QString>

namespace qz {

// The words a language gives to the texts the core composes itself (notes,
// our own alerts): the English text or template is the key, the text shown
// its value. A text the language does not name shows in English. Templates
// take their arguments with QString::arg, in one pass, so a name that holds
// "%1" is shown as it is.
class ShownWords
{
public:
    void set(QHash<QString, QString> words) { m_words = std::move(words); }
    QString operator()(const QString &english) const { return m_words.value(english, english); }
    template<typename... Args>
    QString operator()(const QString &english, const Args &...args) const
    {
        return (*this)(english).arg(args...);
    }

private:
    QHash<QString, QString> m_words;
};

} // namespace qz
