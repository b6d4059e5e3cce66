/*
 * Declares a title strip that holds one of two widget sets, fixed at construction, and reports
 * through signals what the user asked for. It does not move, close or resize the window; the owner
 * connects the signals and does that. Pointers that the chosen variant or edition does not use
 * stay null, so callers of the getters must test them.
 */
#pragma once
// The top strip of a frameless window. The main variant has the logos, the menu
// (protocol, language, settings, about) and the window buttons; the dialog
// variant has a title text and the close button.
#include <QFrame>
#include <QList>
#include <QPoint>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

class TitleBarFrame final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TitleBarFrame)

public:
    TitleBarFrame(QWidget* parent, bool isMain);
    ~TitleBarFrame() override;

    void SetTitle(const QString& title);
    void SetLogo(int languageIndex);
    void SetProtocolActionVisible(bool visible);

    // Read by tests and the screenshot tool.
    QToolButton* CloseButton() const { return m_pBtnClose; }
    // Null together with RestoreButton, in dialogs and in editions that have no such pair.
    QToolButton* MaxButton() const { return m_pBtnMax; }
    QToolButton* RestoreButton() const { return m_pBtnRestore; }
    QToolButton* MinButton() const { return m_pBtnMin; }
    QToolButton* AboutButton() const { return m_pBtnAbout; }
    QLabel* TitleLabel() const { return m_pTitleLabel; }
    QMenu* Menu() const { return m_pMenu; }
    QAction* ProtocolAction() const { return m_pProtocolAction; }
    QAction* LanguageAction() const { return m_pLanguageAction; }
    QAction* SettingsAction() const { return m_pSettingsAction; }
    QAction* AboutAction() const { return m_pAboutAction; }
    // The reference follows the live list, but Retranslate deletes the actions in it and creates
    // new ones, so do not keep an action across a language or protocol change.
    const QList<QAction*>& LanguageActions() const { return m_languageActions; }
    const QList<QAction*>& ProtocolActions() const { return m_protocolActions; }
    const QList<QAction*>& SearchProtoActions() const { return m_searchProtoActions; }
    // Tells something about the screen only where the restore button exists; it can be true
    // without one.
    bool RestoreVisible() const { return m_bRestoreVisible; }

Q_SIGNALS:
    // The close button sends -1.
    void CloseRequest(int);
    void MinReqest();
    void Restore();
    void RestoreOrMax();
    // Carries the wanted global position of the frame's top left corner, not a distance.
    void TitleMoveRequest(QPoint);

protected:
    void customEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private Q_SLOTS:
    void OnBtnInfo();
    void OnBtnClose();
    void OnRestore();
    void ChangeLanguage(QAction* action);
    void ShowAboutWindow();
    void ChangeProtocol(QAction* action);
    void ShowSearchProtoWindow();
    void ChangeSearchProto(QAction* action);
    void ShowSettingsWindow();

private:
    void InitWidgets();
    void InitLayout();
    void InitConnections();
    void Retranslate();
    void FillLanguageActions();
    void FillProtocolActions();
    void FillSearchProtoActions();
    QMenu* NewLanguageMenu();
    QMenu* NewProtocolMenu();
    QToolButton* NewButton(const QString& objectName);

    QLabel* m_pSubLogo = nullptr;
    QLabel* m_pLogo = nullptr;
    QLabel* m_pSubLogo2 = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QToolButton* m_pBtnAbout = nullptr;
    QToolButton* m_pBtnLanguage = nullptr;
    QToolButton* m_pBtnMin = nullptr;
    QToolButton* m_pBtnRestore = nullptr;
    QToolButton* m_pBtnClose = nullptr;
    QToolButton* m_pBtnMax = nullptr;
    QToolButton* m_pBtnSearchProto = nullptr;
    bool m_bIsMain = false;
    bool m_bDragging = false;
    bool m_bShowLogo = true;
    bool m_bRestoreVisible = false;
    // In the frame's own coordinates, and meaningful only while m_bDragging is true.
    QPoint m_pressPos;
    QMenu* m_pMenu = nullptr;
    QMenu* m_pLanguageMenu = nullptr;
    QMenu* m_pProtocolMenu = nullptr;
    QMenu* m_pSearchProtoMenu = nullptr;
    QAction* m_pLanguageAction = nullptr;
    QAction* m_pAboutAction = nullptr;
    QAction* m_pProtocolAction = nullptr;
    QAction* m_pSettingsAction = nullptr;
    // The index of an action in these three lists is what its Change slot passes to the settings
    // object, so their order must not be altered on its own.
    QList<QAction*> m_languageActions;
    QList<QAction*> m_protocolActions;
    QList<QAction*> m_searchProtoActions;
};
