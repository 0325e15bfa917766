#pragma once

#include <QString>
#include <QTranslator>

// Qt's own texts in Russian: the edit boxes' context menu, the buttons of a
// message box. The interface is Russian whatever the user's locale, so the
// translation is chosen by name, never by the locale.
class TQtTranslation {
public:
    TQtTranslation() = default;
    TQtTranslation(const TQtTranslation&) = delete;
    TQtTranslation& operator=(const TQtTranslation&) = delete;

    // Qt's own folder of translations.
    static QString DefaultFolder();

    // Installs qtbase_ru.qm from folder for the whole application and
    // returns true. A folder without it (or with an unreadable one) installs
    // nothing and returns false: Qt's English texts stay. The translation is
    // removed again when this object ends.
    bool Load(const QString& folder);

private:
    QTranslator m_translator;
    bool m_loaded = false;
};
