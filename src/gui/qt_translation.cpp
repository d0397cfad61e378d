// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/qt_translation.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zemrak::gui {

// Tries one translator on each folder in turn and installs it at the first that loads; the
// application is its parent, so it outlives this call, as an installed translator must.
bool install_qt_translation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    const QString beside_program = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    for (const QString& folder : {beside_program, QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             folder)) {
            return QCoreApplication::installTranslator(translator);
        }
    }
    // Neither folder had the texts: without this the unused object would stay with the application
    // until exit.
    delete translator;
    return false;
}

}  // namespace zemrak::gui
