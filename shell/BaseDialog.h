#pragma once
// The frameless modal dialog that frames every content widget of the program:
// a white frame with a grey border and the dialog variant of the title bar.
#include "shell/ResultType.h"

#include <QDialog>
#include <QString>

class TitleBarFrame;

class BaseDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BaseDialog)

public:
    BaseDialog(QWidget* content, const QString& title, QWidget* parent = nullptr);
    ~BaseDialog() override;

    QWidget* Content() const { return m_pContent; }
    TitleBarFrame* TitleBar() const { return m_pDialogTitleBar; }
    QObject* ResultObject() const { return m_pResultObject; }

    // Title bar style sheet of the dialog variant in an edition.
    static QString TitleStyleSheet(int edition);
    // Sets the dialog's own border, e.g. "border:1px solid rgb(134, 134, 134);".
    // Scoped to the dialog itself: bare declarations would also frame every
    // label and button inside it.
    void SetBorderStyle(const QString& declarations);

protected:
    // Opens centred on the window it belongs to, wholly on that screen.
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void OnCloseReponse(int r);
    void OnDoneResponse(ResultType r, QObject* out);
    void OnTitleMoveReponse(QPoint p);

private:
    QWidget* m_pDialogFrame = nullptr;
    TitleBarFrame* m_pDialogTitleBar = nullptr;
    QWidget* m_pContent = nullptr;
    QObject* m_pResultObject = nullptr;
    QString m_title;
    bool m_placed = false;
};
