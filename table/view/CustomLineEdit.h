#pragma once
// Read-only cell copy of the search table: its context menu keeps black text
// whatever the table's style sheet says.
#include <QLineEdit>

class CustomLineEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomLineEdit)

public:
    explicit CustomLineEdit(QWidget* parent = nullptr);
    ~CustomLineEdit() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
