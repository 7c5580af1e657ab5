#include "settings/ui/text_binding.h"

#include "settings/ui_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVariant>

namespace qz {

namespace {

constexpr char kProperty[] = "qzTextTarget";

void show(QObject *object, const QString &text)
{
    if (auto *menu = qobject_cast<QMenu *>(object))
        menu->setTitle(text);
    else if (auto *action = qobject_cast<QAction *>(object))
        action->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(object))
        button->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(object))
        label->setText(text);
    else if (auto *box = qobject_cast<QGroupBox *>(object))
        box->setTitle(text);
    else if (auto *edit = qobject_cast<QLineEdit *>(object))
        edit->setPlaceholderText(text);
    else if (auto *widget = qobject_cast<QWidget *>(object); widget && widget->isWindow())
        widget->setWindowTitle(text);
}

void applyOne(QObject *object, const UiTexts &texts, const QString &onlyTarget)
{
    const QString target = markedText(object);
    if (target.isEmpty() || (!onlyTarget.isEmpty() && target != onlyTarget))
        return;
    show(object, texts.text(target));
}

} // namespace

void markText(QObject *object, const char *target)
{
    object->setProperty(kProperty, QString::fromLatin1(target));
}

QString markedText(const QObject *object)
{
    return object->property(kProperty).toString();
}

void applyTexts(QObject *root, const UiTexts &texts, const QString &onlyTarget)
{
    applyOne(root, texts, onlyTarget);
    for (QObject *child : root->findChildren<QObject *>())
        applyOne(child, texts, onlyTarget);
}

void bindTexts(QObject *root, UiTexts &texts)
{
    applyTexts(root, texts);
    QObject::connect(&texts, &UiTexts::textChanged, root,
                     [root, &texts](const QString &target) { applyTexts(root, texts, target); });
}

} // namespace qz
