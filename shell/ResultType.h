#pragma once
// The result a dialog content reports and that BaseDialog::exec returns.
// Only ResultConfirmed means "go ahead": the title bar's close button, Esc and
// a window-manager close all end a dialog with ResultCancelled.
enum ResultType : int {
    ResultConfirmed = -1, // the OK button of a message box or a content's own OK
    ResultCancelled = 0,  // Cancel, Esc, the title bar's close button
    ResultAccepted = 1    // accepted with a result object (BaseDialog keeps it)
};

inline bool IsConfirmed(int execResult)
{
    return execResult == ResultConfirmed;
}
