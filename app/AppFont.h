#pragma once
// The application font and the font family of each weight.
#include <QFont>
#include <QMap>
#include <QString>

class AppFont final
{
public:
    static AppFont* GetInstance();
    static void ReleaseInstance();

    QFont font() const { return m_font; }
    // Family registered for a QFont weight (50 normal, 57 medium, 75 bold);
    // empty when none.
    QString family(int weight) const { return m_families.value(weight); }

    // Builds the font of an edition (kept apart from the singleton for tests).
    explicit AppFont(int edition);

private:
    QFont m_font;
    QMap<int, QString> m_families;
};
