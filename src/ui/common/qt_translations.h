#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace anvilo {

// Every text of ours is German, so Qt's own texts must be too, whatever
// language the system runs in: the context menus of text fields, the standard
// dialog buttons, the non-native file dialog. They come from Qt's German
// catalogue "qtbase_de.qm" (Debian's qt6-translations-l10n, Homebrew's qt),
// found at run time and never shipped by us.

// The folders searched for the catalogue, in order: on a Mac the bundle's
// "Contents/Resources/translations" first (where a deployed bundle keeps Qt's
// catalogues), then the one the Qt library was built with (QLibraryInfo's
// translations path: "/usr/share/qt6/translations" on Debian, Homebrew's
// "share/qt/translations").
QStringList qtTranslationFolders();

// Makes German the default locale (number formats, the key names in menus)
// and installs Qt's German catalogue from the first folder of `folders` that
// holds it. Answers the installed translator, owned by `app`, or nullptr when
// no folder holds the catalogue (Qt's texts then stay English). Call once on
// the UI thread, before the first window.
QTranslator* installGermanQtTexts(QCoreApplication& app,
                                  const QStringList& folders = qtTranslationFolders());

}  // namespace anvilo
