#pragma once
// The about window: a per-edition text with the program's version, in a
// message box without buttons.
#include <QString>
#include <memory>

class BaseDialog;
class QWidget;

class AboutWindow final
{
public:
    // The about text of an edition. text(n) gives language text n.
    static QString Text(int edition, const QString& version);
    // Rich text only for the one edition whose about text carries a link.
    static bool IsRichText(int edition);
    static int TitleText(int edition);
    static QString BorderStyle(int edition);

    // The dialog, ready to exec; its content is owned by the dialog.
    static std::unique_ptr<BaseDialog> Create(QWidget* parent);
};
