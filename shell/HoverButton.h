#pragma once
// A tool-bar tab that stands for three pages: when checked, entering it (or a
// click) opens a popup with three page choices right below it.
#include <QPushButton>

class HoverDialog;

class HoverButton final : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HoverButton)

public:
    explicit HoverButton(QWidget* parent);
    ~HoverButton() override = default;

    // The popup's choice while the button is checked and enabled, else -1.
    int CurrentChoice() const;
    void ResetChoices(bool keep);
    void SelectFirstChoice(bool skip);
    HoverDialog* Popup() const { return m_pHoverDialog; }

    // Opens the popup; the tool bar calls it with a null event on a click.
    void enterEvent(QEvent* e) override;

Q_SIGNALS:
    void ClickHoverFirstRequest();
    void ClickHoverSecondRequest();
    void ClickHoverThirdRequest();
    void HoverHasClickedBtn(bool);

protected:
    void leaveEvent(QEvent* e) override;

private:
    HoverDialog* m_pHoverDialog = nullptr;
};
