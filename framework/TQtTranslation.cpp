/*
 * Installs Qt's Russian base translation once. Later calls return true without loading again, and
 * a failed install leaves m_loaded false.
 */
#include "framework/TQtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

QString TQtTranslation::DefaultFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool TQtTranslation::Load(const QString& folder)
{
    if (m_loaded)
        return true;
    if (!m_translator.load(QStringLiteral("qtbase_ru"), folder))
        return false;
    // When installTranslator fails, the next Load loads the file again and retries.
    m_loaded = QCoreApplication::installTranslator(&m_translator);
    return m_loaded;
}
