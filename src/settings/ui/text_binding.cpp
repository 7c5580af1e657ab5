/*
 * Stores the language target of an object's text and of its tooltip as two dynamic properties, and
 * writes the target's text into whichever property fits the object's kind. applyTexts walks a root
 * and all its descendants through applyOne. bindTexts runs it once for every target and then once
 * per changed target, so only objects marked with that target are rewritten. applyEnglish does the
 * same walk but reads the built-in English straight from the language table and needs no UiTexts.
 */
#include "settings/ui/text_binding.h"

#include "settings/language_table.h"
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
constexpr char kTipProperty[] = "qzTipTarget";

void show(QObject *object, const QString &text)
{
    // QMenu is tested before the window case, so a menu, itself a top-level widget, gets its title
    // rather than a window title. Objects of no listed kind are left unchanged.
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

bool wanted(const QString &target, const QString &onlyTarget)
{
    // An unmarked object never matches, and an empty filter matches every marked one.
    return !target.isEmpty() && (onlyTarget.isEmpty() || target == onlyTarget);
}

void applyOne(QObject *object, const UiTexts &texts, const QString &onlyTarget)
{
    const QString target = markedText(object);
    if (wanted(target, onlyTarget))
        show(object, texts.text(target));
    const QString tip = markedTip(object);
    // The text and the tip are filtered separately, so a change of one target can rewrite an
    // object's tip without its text.
    if (!wanted(tip, onlyTarget))
        return;
    // A button that shows only a sign is named by its tip for a screen reader.
    if (auto *action = qobject_cast<QAction *>(object)) {
        action->setToolTip(texts.text(tip));
    } else if (auto *widget = qobject_cast<QWidget *>(object)) {
        widget->setToolTip(texts.text(tip));
        widget->setAccessibleName(texts.text(tip));
    }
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

void markTip(QObject *object, const char *target)
{
    object->setProperty(kTipProperty, QString::fromLatin1(target));
}

QString markedTip(const QObject *object)
{
    return object->property(kTipProperty).toString();
}

QString textOf(const UiTexts *texts, const char *target)
{
    const QString id = QString::fromLatin1(target);
    if (texts)
        return texts->text(id);
    const LanguageTarget *t = findLanguageTarget(id);
    // A target missing from the table reads empty.
    return t ? toQString(t->english) : QString();
}

void applyEnglish(QObject *root)
{
    QList<QObject *> all = root->findChildren<QObject *>();
    all.prepend(root);
    for (QObject *object : all) {
        if (const LanguageTarget *t = findLanguageTarget(markedText(object)))
            show(object, toQString(t->english));
        if (const LanguageTarget *t = findLanguageTarget(markedTip(object))) {
            if (auto *widget = qobject_cast<QWidget *>(object)) {
                widget->setToolTip(toQString(t->english));
                widget->setAccessibleName(toQString(t->english));
            } else if (auto *action = qobject_cast<QAction *>(object)) {
                action->setToolTip(toQString(t->english));
            }
        }
    }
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
    // With root as the connection's context, the connection ends when root is destroyed, just as
    // it does when texts is destroyed.
    QObject::connect(&texts, &UiTexts::textChanged, root,
                     [root, &texts](const QString &target) { applyTexts(root, texts, target); });
}

} // namespace qz
