#pragma once
// The restore-group dialog of the factory-restore page. Mode 0: the media
// groups of the device-library restore; mode 1: the web reset categories;
// mode 2: the factory reset kind. It only collects the choice: the page
// reads `selection` after exec. A box or radio button that the mode hides
// is never counted, and the reset kind is the chosen item's own value.
#include "pages/RestoreGroupSelection.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

class DefaultSelection final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DefaultSelection)

public:
    DefaultSelection(QWidget* parent, int mode);
    ~DefaultSelection() override;

    RestoreGroupSelection selection;

    // Form (tests drive it as a user would).
    QLabel* m_lTip = nullptr;
    QFrame* m_httpFrame = nullptr;
    QCheckBox* m_cHttpAll = nullptr;
    QCheckBox* m_cHttpChannel = nullptr;
    QCheckBox* m_cHttpRecord = nullptr;
    QCheckBox* m_cHttpEvent = nullptr;
    QCheckBox* m_cHttpAlarm = nullptr;
    QCheckBox* m_cHttpAI = nullptr;
    QCheckBox* m_cHttpNetwork = nullptr;
    QCheckBox* m_cHttpDevice = nullptr;
    QCheckBox* m_cHttpSystem = nullptr;
    QCheckBox* m_cHttpPTZ = nullptr;
    QFrame* m_mediaFrame = nullptr;
    QCheckBox* m_cAll = nullptr;
    QCheckBox* m_cAdvanced = nullptr;
    QCheckBox* m_cAlarm = nullptr;
    QCheckBox* m_cDevice = nullptr;
    QCheckBox* m_cDisplay = nullptr;
    QCheckBox* m_cIntelligent = nullptr;
    QCheckBox* m_cNetwork = nullptr;
    QCheckBox* m_cPairing = nullptr;
    QCheckBox* m_cRecord = nullptr;
    QCheckBox* m_cSystem = nullptr;
    QRadioButton* m_rExceptNetwork = nullptr;
    QRadioButton* m_rAll = nullptr;
    QFrame* horizontalFrame_2 = nullptr;
    QComboBox* m_pComCloudType = nullptr;
    QPushButton* m_bConfirm = nullptr;
    QPushButton* m_bCancel = nullptr;

public Q_SLOTS:
    void OnClickConfirm();
    void OnClickExcept();
    void OnClickAll();
    void OnClickNetwork();
    void OnClickHttpNetwork();
    void OnClickCancel();
    void OnClickMediaSelectAll();
    void OnClickHttpSelectAll();

private:
    void setupUi();
    void InitDialog();
    void Retranslate();
    void ShowMediaGroups(bool show);
    void ShowHttpGroups(bool show);
    void ShowResetKind(bool show);
    void updateNetworkRadios(QCheckBox* network);
    // Checked and shown: a hidden box never counts.
    bool chosen(const QCheckBox* box) const;
    bool chosen(const QRadioButton* radio) const;
    QList<QCheckBox*> mediaBoxes() const;
    QList<QCheckBox*> httpBoxes() const;
};
