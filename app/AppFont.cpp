#include "app/AppFont.h"

#include "app/EditionTable.h"
#include "app/SingletonHolder.h"
#include "app/VdAppSetting.h"

#include <QFontDatabase>
#include <QStringList>

namespace {
SingletonHolder<AppFont> g_instance;

// Registers a compiled-in font; its first family, or empty when the font is
// not in the resources (the build had no OpenSans to copy in).
QString registerFont(const QString& resource)
{
    const int id = QFontDatabase::addApplicationFont(resource);
    if (id < 0)
        return QString();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}
} // namespace

AppFont::AppFont(int edition)
{
    if (EditionTable::row(edition).bundledFont) {
        const struct { int weight; const char* resource; } fonts[] = {
            {57, ":/font/Resource/font/OpenSans-Medium.ttf"},
            {50, ":/font/Resource/font/OpenSans-Regular.ttf"},
            {75, ":/font/Resource/font/OpenSans-Bold.ttf"},
        };
        for (const auto& f : fonts) {
            const QString family = registerFont(QString::fromLatin1(f.resource));
            if (!family.isEmpty())
                m_families.insert(f.weight, family);
        }
    }
    // Without the bundled fonts (other editions, or a build without them) the
    // normal weight is Arial.
    if (!m_families.contains(50))
        m_families.insert(50, QStringLiteral("Arial"));
    m_font.setFamily(m_families.value(50));
    m_font.setHintingPreference(QFont::PreferNoHinting);
}

AppFont* AppFont::GetInstance()
{
    return g_instance.instance([] { return new AppFont(VdAppSetting::GetInstance()->edition); },
                               &AppFont::ReleaseInstance);
}

void AppFont::ReleaseInstance()
{
    g_instance.release();
}
