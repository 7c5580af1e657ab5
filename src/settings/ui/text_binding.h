#pragma once

#include <QString>

class QObject;

namespace qz {

class UiTexts;

// Windows mark the controls whose text a language file replaces with the
// text's target id (language_table.h); whoever builds the window binds it to
// the texts. A marked object shows the target's text by its kind: a menu's
// title, an action's, button's or label's text, a group box's title, a line
// edit's placeholder, or the window title of a window.
void markText(QObject *object, const char *target);
template<typename T>
T *marked(T *object, const char *target)
{
    markText(object, target);
    return object;
}
// The target a control was marked with, or empty.
QString markedText(const QObject *object);
// Marks the tooltip of a control (or action) with its target: the control's
// tip, and a widget's accessible name, show the target's text.
void markTip(QObject *object, const char *target);
QString markedTip(const QObject *object);

// A target's current text, or its English one without texts.
QString textOf(const UiTexts *texts, const char *target);

// Gives every marked object in root (root included) its English text: a
// window shows that until whoever shows it binds it to the texts.
void applyEnglish(QObject *root);
// Gives every marked object in root (root included) its current text; with
// a target, only the objects marked with it.
void applyTexts(QObject *root, const UiTexts &texts, const QString &onlyTarget = QString());
// applyTexts now and on every later change, for as long as root lives.
void bindTexts(QObject *root, UiTexts &texts);

} // namespace qz
