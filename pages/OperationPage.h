#pragma once
// The skeleton of every batch page. A page shows the devices of the last
// search in a checkable table of its own kind, starts one operation per
// checked device on the worker pool, shows each device's progress in its row
// and keeps its controls and the tool bar disabled while the batch runs.
//
// Everything the batch pages share lives here once: the lists (an
// OperationBatch), the batch start, the task-done function, the busy poll,
// the filters, the link click, the list refresh, the settings events and the
// edition look. A page is a thin subclass: it builds its form, names its
// widgets through the hooks below, describes itself in an OperationPageTraits
// and starts its operation with StartBatch.
//
// Threads: everything runs on the GUI thread except OnDeviceTaskDone, which
// devices call from any thread; it only reports into the batch, queues one
// coalesced row refresh and posts the page event. The page never talks to a
// device over the network and its tasks never touch a widget.
#include "device/DevicePtr.h"
#include "device/DeviceTaskListener.h"
#include "discovery/DeviceListPage.h"
#include "pages/OperationBatch.h"
#include "shell/MainPage.h"

#include <QFrame>
#include <QSize>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <functional>
#include <mutex>

class CheckBoxTableModel;
class CheckBoxTableView;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QComboBox;
class QGroupBox;
class QModelIndex;
class QVBoxLayout;

// Column widths of a page's table: rows applied in order; a row with no
// editions applies to every edition.
struct ColumnWidthRow
{
    QVector<int> editions;
    QVector<QPair<int, int>> widths; // column, pixels
    QVector<int> hidden;             // columns hidden in those editions
};

// What a batch page is, as data.
struct OperationPageTraits
{
    // Remembered (a repeated column changes nothing) or not; either way the
    // column is the main window's final one (MainPage::SetFilterColumn).
    enum class FilterColumns { Standard, Plain };

    int kind = 0;             // DeviceTableKind of the page's table
    int pageEvent = 0;        // event posted to itself when the work list empties
    int timerMs = 1000;       // busy poll while a batch runs
    int messageTitle = 6;     // title text of the page's message boxes
    FilterColumns filterColumns = FilterColumns::Standard;
    // Editions in which the page leaves out the devices the other protocol's
    // search found, and re-reads the list when the settings change (1017).
    QVector<int> listFilterEditions{34};
    bool uncheckAfterRefresh = false;  // every row unchecked after a new list
    bool enableOnRefresh = false;      // a new list first re-enables the controls
    bool wholeRowUpdate = false;       // a report refreshes the whole row, not the status cell
    bool controlsToolBar = true;       // EnableControls also covers the tool bar
    bool controlsWholePage = false;    // EnableControls also covers the whole page
    // A device reported finished without a final status (an operation that
    // goes on in a pool task after its session opened) stays in the batch
    // until its final status comes or the no-progress bound ends it.
    bool finishNeedsFinalStatus = false;
    // Statuses of the table's status slot that mean the device is still at work.
    QVector<int> progressStatuses{-1, 0, 4};
    QVector<ColumnWidthRow> columnWidths;
};

// The start every batch page's form shares: the page's name and first size,
// a vertical layout without margins with the device table over the bottom
// control row. What differs between pages is data.
struct OperationPageForm
{
    const char* pageName = "";
    QSize size;
    const char* frameName = "";              // the bottom frame
    QFrame::Shape frameShape = QFrame::NoFrame;
    QFrame::Shadow frameShadow = QFrame::Plain;
    const char* layoutName = nullptr;        // object names of the layouts, or none
    const char* rowName = nullptr;
    int spacing = -1;                        // -1: the style's
};

// What OperationPage::buildForm made; the frame already stands below the table.
struct OperationPageWidgets
{
    QVBoxLayout* layout = nullptr;
    CheckBoxTableView* table = nullptr;
    QFrame* frame = nullptr;
    QHBoxLayout* row = nullptr;

    // A label of the control row: at least minWidth and at most 120 wide, 25
    // high, right-aligned. rowLabel also places it in the row.
    QLabel* label(const char* name, const char* text, int minWidth = 20) const;
    QLabel* rowLabel(const char* name, const char* text, int minWidth = 20) const;
};

class OperationPage : public QFrame, public MainPage, public DeviceListPage, public DeviceTaskListener
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationPage)

public:
    // Starts a device's operation: writes its code and opens its session.
    using DeviceStarter = void (*)(DeviceInfo* device);

    // One start button's batch.
    struct BatchRequest
    {
        int operation = -1;             // the DeviceOperation of starter
        DeviceStarter starter = nullptr;
        bool needsCredentials = true;   // refuse empty user or password (text 221)
        // The page's own input checks, after the credential check: 79 when
        // accepted, else the text number of the refusal.
        std::function<int()> checkInput;
        // The page's parameters for one device (credentials included).
        std::function<void(DeviceInfo* device, const QString& user, const QString& password)> prepare;
        // Runs once every device is prepared, before any starter is queued.
        std::function<void(const QList<DeviceInfo*>& devices)> beforeStart;
        // Bound of a started device (-1: deviceTimeoutMs; 0: none, when
        // something else bounds the batch's devices).
        qint64 deviceTimeoutMs = -1;
        // Title of this batch's refusals (-1: the traits' title).
        int messageTitle = -1;
        // A chain: the later operations the starter's device goes through;
        // a device is then final only when its report says so.
        QVector<int> chainOperations;
    };

    // Bounds of every batch (tests lower them): a started device that has not
    // reached a final status by deviceTimeoutMs is shown as not answering;
    // a final device may stay busy (logging out) for logoutGraceMs.
    static std::atomic<int> deviceTimeoutMs;
    static std::atomic<int> logoutGraceMs;
    // Accepted input check result.
    static constexpr int InputAccepted = 79;
    // An input check that refused without a message (a cancelled dialog).
    static constexpr int SilentRefusal = 0;
    // Status given to a device that never reached a final status in time.
    static constexpr int NoAnswerStatus = 1;
    // Least time between two row refreshes of a running batch.
    static constexpr int RowRefreshMs = 100;

    ~OperationPage() override;

    const OperationPageTraits& traits() const { return m_traits; }

    // ---- MainPage / DeviceListPage / DeviceTaskListener ---------------------
    QWidget* Widget() override { return this; }
    void SetToolBar(ToolBarFrame* toolBar) override { m_toolBar = toolBar; }
    void SetFilterColumn(int column) override;
    void SetFilterText(const QString& text) override;
    void RefreshDeviceList() override;
    void OnDeviceTaskDone(DeviceInfo* device, bool finished) override;

    void EnableControls(bool enable);
    void Retranslate();

    // ---- read-outs (tests, benchmark) -------------------------------------
    CheckBoxTableModel* model() const { return m_model; }
    CheckBoxTableView* tableView() const { return m_view; }
    ToolBarFrame* toolBar() const { return m_toolBar; }
    bool isBatchRunning() const { return m_running; }
    OperationBatchPtr currentBatch() const;
    QList<DeviceInfo*> runList() const;
    QList<DeviceInfo*> workList() const;
    // Text number of the last message shown (0: none yet).
    int lastMessageText() const { return m_lastMessageText; }

    // How the pages show a message (text number); tests replace it. The
    // default is a warning VdMessageBox in a BaseDialog, run modally.
    using MessagePresenter = std::function<void(QWidget* page, int textNumber, int titleNumber)>;
    static void setMessagePresenter(MessagePresenter presenter);
    // How the pages ask a yes/no question (text number); true for yes. Tests
    // replace it. The default is an OK/Cancel VdMessageBox: Cancel, Esc and
    // the close button answer no.
    using QuestionPresenter = std::function<bool(QWidget* page, int textNumber)>;
    static void setQuestionPresenter(QuestionPresenter presenter);
    // The edition-34 list filter: whether a device found by the search(es)
    // of origin is listed under the settings' protocol.
    static bool listedInEdition34(int origin, int protocol);

Q_SIGNALS:
    // The batch's controls came back (GUI thread).
    void batchEnded(quint64 batchNumber);

public Q_SLOTS:
    // Ends the batch once every device is final and logged out.
    void CheckWorkDeviceList();
    // The link column opens the device's web page.
    void onClickTableView(const QModelIndex& index);

protected:
    OperationPage(OperationPageTraits traits, QWidget* parent);

    // The shared start of a page's setupUi; the page fills the row.
    OperationPageWidgets buildForm(const OperationPageForm& form);

    // Called by the subclass constructor once its form is built: InitTable,
    // the link click, the poll and Retranslate.
    void initPage(CheckBoxTableView* view);
    // Widens every shown column that is narrower than its header title.
    void FitHeaderTitles();

    // Algorithm A: the checks, the parameters and the queued starters. False
    // when a check refused the batch (a message was shown).
    bool StartBatch(const BatchRequest& request);
    // Registers the page in the device's slot of the page's kind when the
    // slot is empty (a page that goes unregisters itself); true when it holds the page.
    bool RegisterOnDevice(DeviceInfo* device);
    // Shows text textNumber; a non-empty argument fills its %1; the title is
    // the traits' unless titleNumber is given.
    void ShowMessage(int textNumber, const QString& argument = QString(), int titleNumber = -1);
    // Asks text textNumber (its %1 filled with a non-empty argument); true for yes.
    bool AskQuestion(int textNumber, const QString& argument = QString());
    // A user or password field of the page cut by an edit that no batch has
    // told of yet: the refusal is shown once (true) and the next press goes on.
    bool refusedForTrimmedField(int titleNumber = -1);
    // Whether a batch whose devices are all final may end now; a page whose
    // batch has a later end of its own (the upgrade's verdicts) says no.
    virtual bool BatchMayEnd() const { return true; }

    // ---- hooks ---------------------------------------------------------------
    // The page's label and button texts.
    virtual void RetranslateForm() = 0;
    // Controls disabled while a batch runs.
    virtual QList<QWidget*> ActionControls() const = 0;
    // Credential edits (none: nullptr); they start with the settings' defaults.
    virtual QLineEdit* UserEdit() const { return nullptr; }
    virtual QLineEdit* PasswordEdit() const { return nullptr; }
    // Edits that take the new default password on event 1028.
    virtual QList<QLineEdit*> DefaultPasswordEdits() const;
    // Labels and edits of the edition look.
    virtual QList<QLabel*> FormLabels() const { return {}; }
    virtual QList<QLineEdit*> FormEdits() const { return {}; }
    // Choices and group boxes of the edition look (style-sheet names, colours).
    virtual QList<QComboBox*> FormCombos() const { return {}; }
    virtual QList<QGroupBox*> FormGroups() const { return {}; }
    // A settings event the page handles itself; true when handled.
    virtual bool PageSettingsEvent(QEvent* event) { Q_UNUSED(event) return false; }
    // The table column that filters for the column the main window asks for:
    // that column itself, which already names the item's value in this page's
    // table and edition (ToolBarEditions::filterColumn).
    virtual int FilterColumnFor(int column) const;
    // A click in the table before the link column sees it; true when the
    // page handled it (e.g. a page that re-orders on some columns).
    virtual bool PageTableClick(const QModelIndex& index) { Q_UNUSED(index) return false; }
    // Every task-done report, on the caller's thread (any thread): a page
    // that copies device values keeps them here; it touches no widget.
    virtual void DeviceReported(DeviceInfo* device, bool finished) { Q_UNUSED(device) Q_UNUSED(finished) }

    void customEvent(QEvent* event) override;

private:
    struct StartTicket;
    static void runStarter(void* ticket);
    static void dropStarter(void* ticket);
    void InitTable();
    void applyEditionLook();
    // Refreshes the reported rows; at most every RowRefreshMs unless forced,
    // so a thousand reports repaint the table a few times, not a thousand.
    void flushRowRefresh(bool force = false);
    void endBatch();

    void forgetRegistrations();
    // Queues the starters of held-back devices whose earlier session ended.
    void releaseHeldBack();
    // Starts the short poll, each time a little later.
    void lookSoon();
    void dropHeldBack();

    const OperationPageTraits m_traits;
    CheckBoxTableView* m_view = nullptr;
    CheckBoxTableModel* m_model = nullptr;
    ToolBarFrame* m_toolBar = nullptr;
    QTimer* m_timer = nullptr;     // the busy poll
    QTimer* m_soonTimer = nullptr; // the short poll after the last report
    QTimer* m_rowTimer = nullptr;  // the next row refresh
    qint64 m_lastRowFlush = 0;
    int m_soonMs = 2;
    bool m_running = false;        // GUI thread
    quint64 m_batchNumber = 0;
    int m_lastMessageText = 0;
    int m_requestedFilterColumn = 0;
    QSet<quint64> m_registeredIds; // devices whose slot holds this page (GUI thread)
    // Starters of devices still busy with an earlier operation when the batch
    // started: queued once that session has ended (GUI thread).
    QVector<StartTicket*> m_heldBack;

    // The page mutex: the current batch and the pending row refreshes.
    mutable std::mutex m_mutex;
    OperationBatchPtr m_batch;
    QHash<DeviceInfo*, DevicePtr> m_pendingRows;
    bool m_refreshQueued = false;
};
