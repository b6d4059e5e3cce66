#include "shell/PlaceholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& pageName, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlaceholderPage"));
    m_pLabel = new QLabel(tr("The %1 page is not available in this build yet.").arg(pageName), this);
    m_pLabel->setTextFormat(Qt::PlainText);
    m_pLabel->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pLabel);
}

QString PlaceholderPage::Message() const
{
    return m_pLabel->text();
}
