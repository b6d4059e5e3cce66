/*
 * The constructor only hands parent to QWidget; moc generates the signal's body.
 */
#include "shell/BaseDialogFrame.h"

BaseDialogFrame::BaseDialogFrame(QWidget* parent) : QWidget(parent) {}
