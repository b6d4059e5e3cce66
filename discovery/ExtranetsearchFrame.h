#pragma once
// The extranet search page: finds devices outside the local network in a
// range of IPv4 addresses, on the device library's point-to-point search or
// the wrapper's range search, and lists them in a table of their own (the
// extranet list stays on this page). The range is checked before anything is
// sent; a search always ends (its watchdog); a result that does not parse is
// dropped without ending the search.
#include "shell/MainPage.h"

#include <QFrame>
#include <QList>
#include <QTimer>

#include <functional>

class CheckBoxTableModel;
class CheckBoxTableView;
class DeviceInfo;
class LanSearchRound;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;

class ExtranetsearchFrame final : public QFrame, public MainPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExtranetsearchFrame)

public:
    static constexpr int SearchEndEvent = 1002;

    explicit ExtranetsearchFrame(QWidget* parent = nullptr);
    ~ExtranetsearchFrame() override;

    // MainPage
    QWidget* Widget() override { return this; }
    void SetToolBar(ToolBarFrame* toolBar) override { m_toolBar = toolBar; }
    void SetFilterColumn(int column) override;
    void SetFilterText(const QString& text) override;

    void Retranslate();

    // How the page shows a refusal (text number, text); tests replace it.
    using MessagePresenter = std::function<void(int textNumber, const QString& text)>;
    static void setMessagePresenter(MessagePresenter presenter);

    // Read-outs (tests, benchmark).
    CheckBoxTableModel* model() const { return m_model; }
    bool isSearching() const { return m_searching; }
    int finishedSearches() const { return m_finished; }
    int lastRefusal() const { return m_lastRefusal; }
    QList<DeviceInfo*> deviceList() const { return m_list; }

    // Form
    QLabel* m_pLabelStaIP = nullptr;
    QLineEdit* m_pEditStaIP = nullptr;
    QLabel* m_pLabelEndIP = nullptr;
    QLineEdit* m_pEditEndIP = nullptr;
    QLabel* m_pLabelState = nullptr;
    QPushButton* m_pBtnQuery = nullptr;
    CheckBoxTableView* m_pDeviceTableView = nullptr;

Q_SIGNALS:
    // A search's list reached the table (GUI thread).
    void searchFinished(int devices);

public Q_SLOTS:
    void SearchExtranetDevice();
    void onClickTableView(const QModelIndex& index);
    void OnRefreshTimeOut();

protected:
    void customEvent(QEvent* event) override;

private:
    void setupUi();
    void refuse(int textNumber, const QString& text);
    void onSearchEnd(QEvent* event);

    LanSearchRound* m_round = nullptr; // the intake, end markers and watchdog
    CheckBoxTableModel* m_model = nullptr;
    ToolBarFrame* m_toolBar = nullptr;
    QTimer m_timer;
    QList<DeviceInfo*> m_list; // the devices of the last search (DeviceInfoMng owns them)
    bool m_searching = false;
    int m_finished = 0;
    int m_lastRefusal = 0;
    int m_requestedFilterColumn = -1;
    QString m_filterText;
};
