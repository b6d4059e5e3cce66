#pragma once
// The OSD page: reads (operation 18) and writes (operation 17) channel 1's
// on-screen name and the name and date positions of the checked cameras.
// Positions are edited on the page's own scale (x 0..486, y 0..551), each as
// an edit and a slider that follow each other. The form is filled only from
// a query's results, never from a device that has not been read.
#include "pages/OperationPage.h"

#include <mutex>

class LineEdit;
class QGridLayout;
class QHBoxLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class OSDConfig final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OSDConfig)

public:
    static constexpr int PageEvent = 1004;
    static constexpr int MaxNameWeight = 31;
    // Set with no channel name: the device would refuse it after the login.
    static constexpr int EmptyNameText = 621;
    // From this page width on each group is one row; below it a two-row grid.
    static constexpr int OneRowWidth = 1580;
    enum LayoutMode : int { LayoutRows = 0, LayoutGrids = 1, LayoutNone = 2 };
    int layoutMode() const { return m_layoutMode; }

    explicit OSDConfig(QWidget* parent = nullptr);
    ~OSDConfig() override;

    // The name cut before the character that takes it past 31 weight units
    // (an ideograph U+4E00..U+9FA5 weighs 3, any other character 1).
    static QString CutChannelName(const QString& text);
    // The edit's text as the slider takes it: digits only, clamped to max.
    static int DigitsValue(const QString& text, int max, QString* shown);

    QSlider* GetSldX() const { return m_SldX; }
    QSlider* GetSldY() const { return m_SldY; }
    QSlider* GetSldDateX() const { return m_SldDateX; }
    QSlider* GetSldDateY() const { return m_SldDateY; }

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QGroupBox* m_pGroupUserInfo = nullptr;
    QLabel* m_pLabUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QGroupBox* m_pGroupOSDInfo = nullptr;
    QLabel* m_pLabChnName = nullptr;
    QLineEdit* m_pEditChnName = nullptr;
    QLabel* m_pLabX = nullptr;
    QLineEdit* m_pEditXvalue = nullptr;
    QSlider* m_SldX = nullptr;
    QLabel* m_pLabY = nullptr;
    QLineEdit* m_pEditYValue = nullptr;
    QSlider* m_SldY = nullptr;
    QLabel* m_pLabDateX = nullptr;
    QLineEdit* m_pEditDateXvalue = nullptr;
    QSlider* m_SldDateX = nullptr;
    QLabel* m_pLabdateY = nullptr;
    QLineEdit* m_pEditdateYValue = nullptr;
    QSlider* m_SldDateY = nullptr;
    QPushButton* m_pBtnQuery = nullptr;
    QPushButton* m_pBtnSet = nullptr;

public Q_SLOTS:
    void OnClickSet();
    void OnClickQuery();
    void CheckChannelName();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;
    QList<QGroupBox*> FormGroups() const override;
    void DeviceReported(DeviceInfo* device, bool finished) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct QueriedForm
    {
        QString name;
        QString namePos;
        QString datePos;
    };
    void setupUi();
    void ArrangeInRows();
    void ArrangeInGrids();
    void takeOutOfLayouts();
    QList<QWidget*> credentialWidgets() const;
    QList<QWidget*> osdWidgets() const;
    void pairUp(QLineEdit* edit, QSlider* slider);
    void FillForm();

    int m_layoutMode = LayoutNone;
    QHBoxLayout* m_credentialRow = nullptr;
    QGridLayout* m_credentialGrid = nullptr;
    QHBoxLayout* m_osdRow = nullptr;
    QGridLayout* m_osdGrid = nullptr;
    std::mutex m_formMutex;
    QueriedForm m_queried;
    bool m_fillQueued = false;
};
