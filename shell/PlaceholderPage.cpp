/*
 * Builds the page shown for an unavailable one: a centred label whose text is a language-table
 * pattern with the page's name put in.
 */
#include "shell/PlaceholderPage.h"

#include "app/LanguageTable.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& pageName, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlaceholderPage"));
    const QString pattern = LanguageTable::text(337);
    // A pattern without %1 would lose the name, so the name alone is shown then.
    m_pLabel = new QLabel(pattern.contains(QLatin1String("%1")) ? pattern.arg(pageName) : pageName, this);
    m_pLabel->setTextFormat(Qt::PlainText);
    m_pLabel->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pLabel);
}

QString PlaceholderPage::Message() const
{
    return m_pLabel->text();
}
