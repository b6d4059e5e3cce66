#pragma once
// The search page's IP-address edits: a plain line edit under its own name,
// so style and future input rules attach to it alone.
#include <QLineEdit>

class IPLineEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IPLineEdit)

public:
    explicit IPLineEdit(QWidget* parent = nullptr);
    ~IPLineEdit() override;
};
