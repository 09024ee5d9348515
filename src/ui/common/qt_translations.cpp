/*
 * Finds Qt's German catalogue and installs it for the whole application. The application object
 * has to exist before the folders are asked for, as applicationDirPath depends on it.
 */
#include "ui/common/qt_translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace anvilo {

QStringList qtTranslationFolders() {
  QStringList folders;
#ifdef __APPLE__
  // cleanPath folds the "..", so "Contents/MacOS/../Resources/translations" becomes
  // "Contents/Resources/translations".
  folders << QDir::cleanPath(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/../Resources/translations"));
#endif
  folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  return folders;
}

QTranslator* installGermanQtTexts(QCoreApplication& app, const QStringList& folders) {
  const QLocale german(QLocale::German, QLocale::Germany);
  // Done before the search, so number formats are German even when no catalogue is found.
  QLocale::setDefault(german);
  auto* translator = new QTranslator(&app);
  for (const QString& folder : folders) {
    // "qtbase_de_DE", then "qtbase_de".
    if (translator->load(german, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator);
      return translator;
    }
  }
  qWarning().noquote() << QStringLiteral("Qts deutsche Texte (qtbase_de.qm) fehlen in: %1")
                              .arg(folders.join(QStringLiteral(", ")));
  // It was never installed, and deleting it also takes it off the children of `app`.
  delete translator;
  return nullptr;
}

}  // namespace anvilo
