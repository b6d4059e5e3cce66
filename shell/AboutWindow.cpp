/*
 * Builds the about dialog from the edition number and version held in VdAppSetting. Create reads
 * both, lets the static functions choose text, title number, border and text format by edition,
 * and wraps a message box in a BaseDialog. Text and IsRichText must agree on which edition gets
 * markup, or its tags would show as plain characters.
 */
#include "shell/AboutWindow.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/BaseDialog.h"
#include "shell/VdMessageBox.h"

namespace {

QString t(int n)
{
    return LanguageTable::text(n);
}

// Customer lines that three editions add to their about text.
struct CustomerLines {
    QString before; // above the common part
    QString after;  // below it
};

// Editions 10, 16 and 27 have lines here, and Text places them in its own cases for those numbers,
// so a new entry also needs a case there.
CustomerLines customerLines(int edition)
{
    switch (edition) {
    case 10: return {QStringLiteral("Distributed under licence by the reseller of this edition"), {}};
    case 16: return {{}, QStringLiteral("(C) 2024 The reseller of this edition")};
    case 27:
        return {{},
                QStringLiteral("Reseller of this edition\nService Street 1\n00000 Service Town\n"
                               "support@reseller.example")};
    default: return {};
    }
}

} // namespace

// Each arg call passes its strings together, so they are filled in one pass and a "%1" inside a
// language text is not taken for a placeholder.
QString AboutWindow::Text(int edition, const QString& version)
{
    const CustomerLines customer = customerLines(edition);
    switch (edition) {
    case 0: case 47: case 61: case 62: case 63: case 64: case 65: case 66:
        return QStringLiteral("%1%2").arg(t(3), version);
    case 43: case 44:
        return QStringLiteral("%1\n\n%2%3").arg(t(0), t(3), version);
    case 57:
        return QStringLiteral("%1%2\n\n%3").arg(t(3), version, t(295));
    case 60: {
        // Our own language texts, escaped before they go into rich text.
        const QString link = t(295).toHtmlEscaped();
        // %4 occurs twice, as link target and as visible text; one argument fills both.
        return QStringLiteral("<h1><font size='3'>%1</font></h1><h2><font size='3'>%2%3</font><h2>"
                              "<h3><a href=\"%4\">%4 </a></h3>")
            .arg(t(0).toHtmlEscaped(), t(3).toHtmlEscaped(), version.toHtmlEscaped(), link);
    }
    case 32:
        // This edition shows a fixed version; the version argument has no effect on it.
        return QStringLiteral("%1%2\n\n%3%4").arg(t(2), t(0), t(3), QStringLiteral("1.0.0.00"));
    case 10:
        return customer.before + QStringLiteral("\n\n")
               + QStringLiteral("%1 %2\n\n%3 %4").arg(t(2), t(0), t(3), version);
    case 16:
        return QStringLiteral("%1%2\n\n%3%4").arg(t(2), t(0), t(3), version) + QStringLiteral("\n\n")
               + customer.after;
    case 27:
        return QStringLiteral("%1%2\n%3%4").arg(t(2), t(0), t(3), version) + QStringLiteral("\n")
               + customer.after;
    default:
        return QStringLiteral("%1%2\n\n%3%4").arg(t(2), t(0), t(3), version);
    }
}

bool AboutWindow::IsRichText(int edition)
{
    return edition == 60;
}

int AboutWindow::TitleText(int edition)
{
    if (edition == 16)
        return 125;
    if (edition == 57)
        return 294;
    return 7;
}

QString AboutWindow::BorderStyle(int edition)
{
    if (edition == 54)
        return QStringLiteral("border:1px solid rgb(240, 240, 240);");
    if (edition == 58)
        return QStringLiteral("border:1px solid rgb(243,108,33);");
    return QStringLiteral("border:1px solid rgb(134, 134, 134);");
}

std::unique_ptr<BaseDialog> AboutWindow::Create(QWidget* parent)
{
    const VdAppSetting* s = VdAppSetting::GetInstance();
    const int edition = s->edition;
    auto* box = new VdMessageBox(Text(edition, s->version), parent, VdMessageBox::ButtonNone,
                                 VdMessageBox::IconAbout,
                                 IsRichText(edition) ? Qt::RichText : Qt::PlainText);
    box->setStyleSheet(QStringLiteral("border:none;"));
    // The layout in BaseDialog takes box over from parent, so box is deleted with the dialog. The
    // dialog is also a Qt child of parent, so the returned pointer must be released before parent
    // is destroyed.
    auto dialog = std::make_unique<BaseDialog>(box, t(TitleText(edition)), parent);
    dialog->SetBorderStyle(BorderStyle(edition));
    return dialog;
}
