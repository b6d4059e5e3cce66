#pragma once
// Base of dialog contents that end their BaseDialog through doneRequest.
#include "shell/ResultType.h"

#include <QWidget>

class BaseDialogFrame : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BaseDialogFrame)

public:
    explicit BaseDialogFrame(QWidget* parent = nullptr);
    ~BaseDialogFrame() override = default;

Q_SIGNALS:
    void doneRequest(ResultType r, QObject* result);
};
