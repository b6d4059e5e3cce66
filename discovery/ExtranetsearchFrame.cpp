/*
 * Runs one address-range search at a time from a small form and shows the devices found in a
 * table. A query checks the range, empties the old results, begins a round in LanSearchRound and
 * hands that round's callback and user value to one of two libraries. The end comes back as an
 * event through customEvent to onSearchEnd, which takes the finished list, fills the table and
 * unlocks the controls. m_searching is set along that whole path, and both refusals and pages that
 * did not open are reported through refuse().
 */
#include "discovery/ExtranetsearchFrame.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "discovery/DeviceLink.h"
#include "discovery/ExtranetRange.h"
#include "discovery/LanSearchRound.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "shell/TableViewSortProxy.h"
#include "shell/ToolBarFrame.h"
#include "shell/VdMessageBox.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <mutex>

namespace {

constexpr int kAddressFieldLength = 16;

// Guards the presenter slot, which all pages share. It is held just to store or copy the
// presenter, not while one runs.
std::mutex presenterMutex;
ExtranetsearchFrame::MessagePresenter& presenterSlot()
{
    static ExtranetsearchFrame::MessagePresenter presenter;
    return presenter;
}

int edition()
{
    return VdAppSetting::GetInstance()->edition;
}

} // namespace

void ExtranetsearchFrame::setMessagePresenter(MessagePresenter presenter)
{
    std::lock_guard<std::mutex> lock(presenterMutex);
    presenterSlot() = std::move(presenter);
}

ExtranetsearchFrame::ExtranetsearchFrame(QWidget* parent) : QFrame(parent)
{
    // Comes first because the model, the connections and Retranslate() below use the widgets it
    // creates.
    setupUi();
    m_round = new LanSearchRound(this, this);
    m_model = new CheckBoxTableModel(m_pDeviceTableView, ExtranetTable, 0);
    m_pDeviceTableView->setCheckModelWithHttps(m_model->sortProxy(), 0, 2);
    m_pDeviceTableView->setColumnWidth(0, 80);
    m_pDeviceTableView->setColumnWidth(2, 90);
    for (int c : {3, 4, 5})
        m_pDeviceTableView->setColumnWidth(c, 155);
    m_pDeviceTableView->setColumnWidth(6, 145);
    for (int c = 7; c <= 11; ++c)
        m_pDeviceTableView->setColumnWidth(c, 120);
    connect(m_pDeviceTableView, &QAbstractItemView::clicked, this, &ExtranetsearchFrame::onClickTableView);
    connect(m_pBtnQuery, &QPushButton::clicked, this, &ExtranetsearchFrame::SearchExtranetDevice);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ExtranetsearchFrame::OnRefreshTimeOut);
    Retranslate();
}

ExtranetsearchFrame::~ExtranetsearchFrame()
{
    // Undoes the AddListener call of Retranslate(), so that the settings object is not left with a
    // listener that no longer exists.
    VdAppSetting::GetInstance()->RemoveListener(this);
    delete m_round; // late callbacks find nothing
    m_round = nullptr;
}

// Builds the page from top to bottom: separator line, input row, table. The placeholder texts are
// replaced when the constructor calls Retranslate().
void ExtranetsearchFrame::setupUi()
{
    setObjectName(QStringLiteral("ExtranetsearchFrame"));
    resize(826, 404);
    setWindowTitle(QStringLiteral("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto* input = new QFrame(this);
    input->setObjectName(QStringLiteral("m_pInputIPFrame"));
    input->setFrameShape(QFrame::StyledPanel);
    input->setFrameShadow(QFrame::Raised);
    auto* outer = new QHBoxLayout(input);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QHBoxLayout;
    inner->setObjectName(QStringLiteral("horizontalLayout"));
    auto label = [input](const char* name) {
        auto* l = new QLabel(QStringLiteral("TextLabel"), input);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(60, 25);
        l->setMaximumSize(120, 25);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    auto edit = [input](const char* name) {
        auto* e = new QLineEdit(input);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(100, 25);
        e->clear();
        e->setMaxLength(kAddressFieldLength);
        return e;
    };
    m_pLabelStaIP = label("m_pLabelStaIP");
    m_pEditStaIP = edit("m_pEditStaIP");
    m_pLabelEndIP = label("m_pLabelEndIP");
    m_pEditEndIP = edit("m_pEditEndIP");
    inner->addWidget(m_pLabelStaIP);
    inner->addWidget(m_pEditStaIP);
    inner->addWidget(m_pLabelEndIP);
    inner->addWidget(m_pEditEndIP);
    outer->addLayout(inner);
    m_pLabelState = new QLabel(input);
    m_pLabelState->setObjectName(QStringLiteral("m_pLabelState"));
    outer->addWidget(m_pLabelState);
    // The expanding spacer takes the spare width and so keeps the query button at the right edge.
    outer->addItem(new QSpacerItem(356, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnQuery = new QPushButton(QStringLiteral("PushButton"), input);
    m_pBtnQuery->setObjectName(QStringLiteral("m_pBtnQuery"));
    m_pBtnQuery->setFixedSize(75, 25);
    outer->addWidget(m_pBtnQuery);
    layout->addWidget(input);

    m_pDeviceTableView = new CheckBoxTableView(this);
    m_pDeviceTableView->setObjectName(QStringLiteral("m_pDeviceTableView"));
    layout->addWidget(m_pDeviceTableView);
}

// Runs from the constructor and again for events 1005 and 1017, so AddListener is called
// repeatedly with the same page. The state label is left alone: its text changes when a search
// starts or ends.
void ExtranetsearchFrame::Retranslate()
{
    VdAppSetting::GetInstance()->AddListener(this);
    m_pLabelStaIP->setText(LanguageTable::text(45));
    m_pLabelEndIP->setText(LanguageTable::text(159));
    m_pBtnQuery->setText(LanguageTable::text(10));
}

// Records the number of the message and shows its text. A presenter that has been set replaces the
// message box altogether.
void ExtranetsearchFrame::refuse(int textNumber, const QString& text)
{
    m_lastRefusal = textNumber;
    // The presenter is copied under the lock and called after its release; one that called
    // setMessagePresenter itself would otherwise deadlock on the mutex.
    MessagePresenter presenter;
    {
        std::lock_guard<std::mutex> lock(presenterMutex);
        presenter = presenterSlot();
    }
    if (presenter)
        presenter(textNumber, text);
    else
        VdMessageBox::Show(this, text, VdMessageBox::ButtonOk, VdMessageBox::IconWarning, LanguageTable::text(6));
}

void ExtranetsearchFrame::SearchExtranetDevice()
{
    // A call during a running search does nothing. The flag covers direct calls too, which the
    // disabled button would not stop.
    if (m_searching)
        return;
    const QString start = m_pEditStaIP->text().trimmed();
    const QString end = m_pEditEndIP->text().trimmed();
    // Nothing is sent for a range that is not one: no guessing, no cutting.
    const ExtranetRange::Verdict range = ExtranetRange::check(start, end);
    // A translated text may lack the marker; QString::arg would then print a warning, so such a
    // text is used as it stands.
    auto withValue = [](int textNumber, qulonglong value) {
        const QString text = LanguageTable::text(textNumber);
        return text.contains(QLatin1String("%1")) ? text.arg(value) : text;
    };
    if (!range.accepted()) {
        QString text = LanguageTable::text(range.text);
        if (range.text == ExtranetRange::TooManyText && text.contains(QLatin1String("%2")))
            text = text.arg(ExtranetRange::MaxAddresses).arg(range.count);
        refuse(range.text, text);
        return;
    }

    // From here the page stays locked until onSearchEnd, so each path below has to lead to an end
    // event.
    m_searching = true;
    m_pBtnQuery->setEnabled(false);
    if (m_toolBar)
        m_toolBar->SetToolBarEnabled(false);
    // The table is emptied first, then the page's own list, so nothing here still refers to the
    // old devices when the shared list is replaced.
    m_model->clear();
    m_list.clear();
    DeviceInfoMng::GetInstance()->replaceExtranetList({});
    m_pLabelState->setText(withValue(505, range.count));

    const int ed = edition();
    const bool wrapperRoad = ExtranetRange::useWrapperRoad(ed, VdAppSetting::GetInstance()->protocol);
    // One road, one end marker; the watchdog ends a search whose marker never comes.
    const quint64 round = m_round->begin(ed, false, 1,
                                         ExtranetRange::protocolTimeoutMs(wrapperRoad)
                                             + LanSearchRound::watchdogMarginMs.load());
    void* user = LanSearchRound::userOf(round);
    bool started = false;
    if (wrapperRoad) {
        const std::string request = ExtranetRange::wrapperRequest(ed, start, end);
        started = kt_search_device(request.c_str(), &LanSearchRound::extranetSearchCallback, user) != 0;
    } else {
        NetP2PSearchBlock block;
        block.callback = &LanSearchRound::netSearchCallback;
        block.user = user;
        // Relies on check() having accepted both texts, which bounds their length.
        ExtranetRange::fillPointToPointBlock(&block, start, end);
        // The library ends the search with a null record even when nothing went out.
        KtNetSearchDevPoint2Point(&block);
        started = true;
    }
    // A search that did not start sends no end of its own, so the marker is added here. The round
    // then ends in the usual way and the page is unlocked without waiting for the watchdog.
    if (!started)
        m_round->addEndMarker(round);
    m_timer.start(1000);
}

void ExtranetsearchFrame::OnRefreshTimeOut()
{
    m_timer.stop();
}

// Qt delivers posted events on the receiver's thread, so the widgets are changed on the GUI thread
// wherever the event was posted from.
void ExtranetsearchFrame::customEvent(QEvent* event)
{
    switch (int(event->type())) {
    case SearchEndEvent:
        onSearchEnd(event);
        break;
    case 1005:
    case 1017:
        Retranslate();
        break;
    default:
        QFrame::customEvent(event);
        break;
    }
}

void ExtranetsearchFrame::onSearchEnd(QEvent* event)
{
    QList<DeviceInfo*> devices;
    // Returning here leaves m_searching and the controls as they are, so a stale event cannot
    // unlock a search that is still running.
    if (!m_round->takeFinished(event, &devices))
        return; // an earlier search's end
    m_list = devices;
    // The page, the shared list and the table all get the same device pointers; the shared list is
    // set before the table shows them.
    DeviceInfoMng::GetInstance()->setExtranetList(devices);
    m_model->setDeviceList(devices);
    if (m_toolBar)
        m_toolBar->SetToolBarEnabled(true);
    m_pBtnQuery->setEnabled(true);
    // replace() leaves a translated text without the marker unchanged, where arg() would print a
    // warning.
    m_pLabelState->setText(LanguageTable::text(506).replace(QLatin1String("%1"), QString::number(devices.size())));
    // Cleared before searchFinished is emitted, so a directly connected slot can already start the
    // next search.
    m_searching = false;
    ++m_finished;
    Q_EMIT searchFinished(devices.size());
}

void ExtranetsearchFrame::onClickTableView(const QModelIndex& index)
{
    // Column 1 is the link column; clicks elsewhere open nothing.
    if (index.column() != 1)
        return;
    DeviceInfo* device = m_model->deviceAt(index);
    if (!device)
        return;
    // No browser: the message names the address to open by hand.
    DeviceLink::open(device, device->httpsCheck == Qt::Checked, this, [this](const QString& address) {
        // Capturing this relies on the page being passed as context: after a probe DeviceLink does
        // not call back once the page is gone, and with https ticked it calls before open()
        // returns.
        refuse(335, LanguageTable::text(335).arg(address));
    });
}

void ExtranetsearchFrame::SetFilterColumn(int column)
{
    // The main window hands over the page's final column (remapped by tab and edition).
    if (!m_model || column == m_requestedFilterColumn)
        return;
    // Remembered so that a repeated call with the same column does not filter the table again.
    m_requestedFilterColumn = column;
    m_model->sortProxy()->setFilterKeyColumn(column);
    m_model->updateVisibleRows();
}

void ExtranetsearchFrame::SetFilterText(const QString& text)
{
    if (!m_model || text == m_filterText)
        return;
    m_filterText = text;
    // The text is a pattern that may match anywhere in the cell, so 1.10 also finds 192.168.1.100.
    // An empty text matches every row and so lifts the filter.
    m_model->sortProxy()->setFilterRegularExpression(QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
    // Comes after the proxy has its new filter, since the visible rows depend on it.
    m_model->updateVisibleRows();
}
