#pragma once
// Holds a page's place in the stack while the page is not part of the build,
// and says so in the window.
#include "shell/MainPage.h"

#include <QWidget>

class QLabel;

class PlaceholderPage final : public QWidget, public MainPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderPage)

public:
    PlaceholderPage(const QString& pageName, QWidget* parent);
    ~PlaceholderPage() override = default;

    QWidget* Widget() override { return this; }
    QString Message() const;

private:
    QLabel* m_pLabel = nullptr;
};
