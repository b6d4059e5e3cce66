#pragma once
// The frameless popup under the hover tab: three checkable page choices.
#include <QDialog>

class HoverButton;
class QButtonGroup;
class QHBoxLayout;
class QPushButton;

class HoverDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HoverDialog)

public:
    explicit HoverDialog(HoverButton* parent);
    ~HoverDialog() override = default;

    // 0, 1 or 2 for the checked choice, -1 for none.
    int CheckedIndex() const;
    void SelectFirst(bool skip);
    void ClearChoices();

    QPushButton* Choice(int index) const;

Q_SIGNALS:
    void HoverFirstRequest();
    void HoverSecondRequest();
    void HoverThirdRequest();
    void ClickedAnyBtn(bool);

protected:
    void leaveEvent(QEvent* e) override;

private:
    QHBoxLayout* m_pLayout = nullptr;
    QPushButton* m_pBtnFirst = nullptr;
    QPushButton* m_pBtnSecond = nullptr;
    QPushButton* m_pBtnThird = nullptr;
    QButtonGroup* m_pGroup = nullptr;
};
