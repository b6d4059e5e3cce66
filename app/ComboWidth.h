#pragma once
class QComboBox;

// Fixes the combo box's width to its widest item text plus 40 pixels; call it
// after the items are filled or retranslated.
void fitComboWidth(QComboBox* combo);
