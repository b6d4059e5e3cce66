// The initialise and factory-restore pages with the restore-group dialog:
// the dialog's result as a table of clicks, the pages' checks in their
// order, and both pages end to end against the simulated devices (a mixed
// activation batch, a factory reset asked once and cancelled or confirmed,
// a restore by chosen groups with the device's settings read back).
#include "support/TsanDefaults.h"

#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceStatus.h"
#include "operations/OperationSimFixture.h"
#include "pages/DefaultSelection.h"
#include "pages/InitialDevice.h"
#include "pages/PageTestKit.h"
#include "pages/RecoveryDevice.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>
#include <functional>

using namespace pagetest;

namespace {

// ---- the dialog ---------------------------------------------------------------------

struct DialogCase
{
    // SCOPED_TRACE prints this text, so a failing row can be told from its neighbours.
    const char* name;
    // Mode 0 offers the media groups, mode 1 the web groups and mode 2 the kind of reset; the row
    // names begin with the one they use.
    int mode;
    // Runs on a dialog that has not been executed, so these calls stand in for the user and must
    // end in confirm, cancel or reject.
    std::function<void(DefaultSelection&)> clicks;
    std::function<void(const RestoreGroupSelection&)> expect;
};

// The dialog is built but no modal loop is entered. The confirm and cancel slots run inside
// click(), so the selection can be read as soon as the clicks return.
TEST(DefaultSelectionDialog, ResultOfEachSequenceOfClicks)
{
    const DialogCase cases[] = {
        {"web: network without a choice", 1,
         [](DefaultSelection& d) { d.m_cHttpNetwork->click(); d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) {
             // The network group counts even when neither of its radio buttons was chosen. Both
             // detail flags then stay false, which is a result of its own and not an error.
             EXPECT_TRUE(s.webNetwork);
             EXPECT_FALSE(s.webNetworkAll);
             EXPECT_FALSE(s.webExceptNetworkParam);
         }},
        {"web: a second network click clears the choice", 1,
         [](DefaultSelection& d) {
             // Traced: the first click ticks network, the radio button chooses a detail, the
             // second click unticks network and drops that detail, and the third ticks it again.
             // The result must equal a tick without a choice, so the old detail may not come back
             // with the box.
             d.m_cHttpNetwork->click();
             d.m_rExceptNetwork->click();
             d.m_cHttpNetwork->click();
             d.m_cHttpNetwork->click();
             d.m_bConfirm->click();
         },
         [](const RestoreGroupSelection& s) {
             EXPECT_TRUE(s.webNetwork);
             EXPECT_FALSE(s.webExceptNetworkParam);
             EXPECT_FALSE(s.webNetworkAll);
         }},
        {"web: except network chosen", 1,
         [](DefaultSelection& d) { d.m_cHttpNetwork->click(); d.m_rExceptNetwork->click(); d.m_cHttpPTZ->click(); d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) {
             // The PTZ box is ticked after the network choice, which checks that groups add up and
             // that a later tick does not disturb the radio button. No media flag may be set from
             // the web boxes.
             EXPECT_TRUE(s.webExceptNetworkParam);
             EXPECT_FALSE(s.webNetworkAll);
             EXPECT_TRUE(s.webPtz);
             EXPECT_FALSE(s.anyMedia());
         }},
        {"web: hidden media boxes are never counted", 1,
         [](DefaultSelection& d) { d.m_cDisplay->setChecked(true); d.m_cAll->setChecked(true); d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) {
             // The dialog is confirmed while holding nothing for its mode. Ticks set from code on
             // boxes of the other mode must not leak into the result, or a restore would reset
             // groups the user could not see.
             EXPECT_TRUE(s.confirmed);
             EXPECT_FALSE(s.anyMedia());
             EXPECT_FALSE(s.anyWeb());
         }},
        {"media: select all, then all network", 0,
         [](DefaultSelection& d) { d.m_cAll->click(); d.m_rAll->click(); d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) {
             // One click on the select-all box has to set the nine media groups, network included.
             // The radio button clicked afterwards only adds the detail that the whole network
             // group is meant.
             EXPECT_TRUE(s.mediaDisplay && s.mediaRecord && s.mediaAdvanced && s.mediaIntelligent && s.mediaNetwork
                         && s.mediaDevice && s.mediaSystem && s.mediaPairing && s.mediaAlarm);
             EXPECT_TRUE(s.mediaAll);
             EXPECT_FALSE(s.mediaExceptNetwork);
         }},
        {"media: select all twice leaves nothing", 0,
         [](DefaultSelection& d) { d.m_cAll->click(); d.m_cAll->click(); d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) {
             // Confirmed with nothing chosen is a different result from cancel. The restore page
             // depends on both fields: it needs a confirmed selection and at least one group
             // before it starts.
             EXPECT_TRUE(s.confirmed);
             EXPECT_FALSE(s.anyMedia());
         }},
        {"media: a hidden radio button is not counted", 0,
         [](DefaultSelection& d) { d.m_rExceptNetwork->setChecked(true); d.m_cHttpChannel->setChecked(true); d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) {
             // Here the web boxes are the ones that do not belong to the mode, so the rule for
             // mode 1 is checked in the other direction too.
             EXPECT_FALSE(s.mediaExceptNetwork);
             EXPECT_FALSE(s.anyWeb());
         }},
        {"kind: default is factory defaults", 2, [](DefaultSelection& d) { d.m_bConfirm->click(); },
         [](const RestoreGroupSelection& s) { EXPECT_EQ(s.resetKind, 2); }},
        {"kind: the chosen item's own value, wherever it stands", 2,
         [](DefaultSelection& d) {
             // The inserted item moves the existing ones down by one place while their data stays
             // the same. The result must therefore come from the item's data (1 here) and not from
             // its position in the list.
             d.m_pComCloudType->insertItem(0, QStringLiteral("extra"), 7);
             d.m_pComCloudType->setCurrentIndex(d.m_pComCloudType->findData(1));
             d.m_bConfirm->click();
         },
         [](const RestoreGroupSelection& s) { EXPECT_EQ(s.resetKind, 1); }},
        {"kind: cancel", 2, [](DefaultSelection& d) { d.m_pComCloudType->setCurrentIndex(0); d.m_bCancel->click(); },
         [](const RestoreGroupSelection& s) {
             // The reset kind falls back to 0 on cancel, although confirming an untouched dialog
             // gives 2. A caller that looks at the kind alone would still have to check confirmed.
             EXPECT_FALSE(s.confirmed);
             EXPECT_EQ(s.resetKind, 0);
         }},
        {"closing the window is cancel", 1, [](DefaultSelection& d) { d.m_cHttpAll->click(); d.reject(); },
         [](const RestoreGroupSelection& s) {
             // QDialog turns the closing of its window into reject(), so calling it directly
             // covers that path. The tick made before it must be dropped, just as the cancel
             // button drops a choice.
             EXPECT_FALSE(s.confirmed);
             EXPECT_FALSE(s.anyWeb());
         }},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each row keeps ticks and inserted items from reaching the next one.
        DefaultSelection dialog(nullptr, c.mode);
        c.clicks(dialog);
        // The mode is filled in on cancel as well, so this check holds for the whole table.
        EXPECT_EQ(dialog.selection.mode, c.mode);
        c.expect(dialog.selection);
    }
}

TEST(DefaultSelectionDialog, PtzLiteralAndEditionButtons)
{
    {
        // The inner block ends this override before the one for edition 57 begins, so the two do
        // not overlap.
        testutil::SettingsOverride edition(59, 0);
        DefaultSelection dialog(nullptr, 1);
        EXPECT_EQ(dialog.m_cHttpPTZ->text(), QStringLiteral("PTZ"));
        EXPECT_EQ(dialog.m_bConfirm->objectName(), QStringLiteral("QPushButtonDefault"));
        EXPECT_EQ(dialog.m_bCancel->styleSheet(), QStringLiteral("background-color:rgb(243,108,33);"));
    }
    testutil::SettingsOverride edition(57, 0);
    DefaultSelection dialog(nullptr, 1);
    // Outside edition 59 the button keeps its own object name, and style sheet rules that select
    // by the special name do not match it.
    EXPECT_EQ(dialog.m_bConfirm->objectName(), QStringLiteral("m_bConfirm"));
}

// ---- the restore page's choices ----------------------------------------------------------

TEST(RecoveryChoices, ModeAndSetterByEditionProtocolAndType)
{
    struct Case
    {
        // The first three values are the arguments in the order RecoveryMode takes them, the last
        // is the mode it must return, numbered as in the dialog.
        int edition, protocol, type, mode;
    };
    // Protocol 1 leads to the media groups in editions 40 and 3, but editions 0 and 44 stay with
    // the web groups: 40/1/0 gives 0 while 44/1/0 gives 1. Type 1 asks for a factory reset, so
    // 3/1/1 gives 2 where 3/1/0 gives 0.
    const Case modes[] = {{0, 1, 0, 1}, {40, 0, 0, 1}, {40, 1, 0, 0}, {3, 1, 0, 0}, {3, 0, 0, 1}, {3, 1, 1, 2}, {44, 1, 0, 1}};
    for (const Case& c : modes)
        EXPECT_EQ(RecoveryDevice::RecoveryMode(c.edition, c.protocol, c.type), c.mode)
            << c.edition << "/" << c.protocol << "/" << c.type;

    // One selection with web groups is stored three ways, to show that mode, edition and protocol
    // decide what the device gets.
    RestoreGroupSelection s;
    s.webChannel = s.webPtz = s.webNetwork = s.webNetworkAll = true;
    DeviceInfo mapped;
    // The user chose in mode 1, but edition 0 under protocol 1 is stored as mode 0. The web
    // choices are translated into the library's group array, so the stored mode differs from the
    // mode of the dialog.
    RecoveryDevice::StoreSelection(&mapped, 1, s, 0, 1);
    EXPECT_EQ(mapped.recoveryMode, 0);
    // display := channel, pairing always true, all-network kept; ptz dropped.
    EXPECT_EQ(mapped.sdkRestoreGroups, (std::array<bool, 11>{true, false, false, false, true, false, false, false, true,
                                                              false, true}));
    DeviceInfo web;
    // Edition 43 keeps mode 1 even under protocol 1, so there is no translation. The PTZ choice
    // that was lost above survives here in restorePtz, and two places of the web array, 2 and 4,
    // are set.
    RecoveryDevice::StoreSelection(&web, 1, s, 43, 1);
    EXPECT_EQ(web.recoveryMode, 1);
    EXPECT_TRUE(web.restorePtz);
    EXPECT_EQ(web.httpRestoreGroups, (std::array<bool, 9>{false, false, true, false, true, false, false, false, false}));
    DeviceInfo reset;
    // Kind 0 is a valid value to store here, although it is also what a cancelled dialog leaves.
    // The web groups still set in s do not change the mode.
    s.resetKind = 0;
    RecoveryDevice::StoreSelection(&reset, 2, s, 0, 0);
    EXPECT_EQ(reset.recoveryMode, 2);
    EXPECT_EQ(reset.factoryResetKind, 0);
}

TEST(InitialChecks, RefusalsInTheirOrder)
{
    // Both live on the stack and are passed by address, so they must outlast the loop that calls
    // CheckInput. The second one has no search result and stands for a device without a key.
    DeviceInfo keyed, keyless;
    SearchDevRsp r{};
    SearchDevRsp::setField(r.devId, QByteArrayLiteral("SIMAA"));
    SearchDevRsp::setField(r.devEnc, QByteArrayLiteral("a2V5"));
    keyed.origin = 1;
    {
        // The override covers only the reading of the search record. The checks below take the
        // protocol as an argument and do not depend on the setting.
        testutil::SettingsOverride web(0, 0);
        keyed.setSearchResult(&r, std::string(), false);
    }
    struct Case
    {
        const char* name;
        const char* user;
        const char* password;
        const char* confirmation;
        int protocol;
        bool withKeyless;
        int text;
    };
    // Several rows break more than one rule, which is how the order is pinned. "differ" also has
    // protocol 1 and a keyless device, yet gives 222; the protocol row also has the keyless
    // device, yet gives 260 and not 283. Acceptance is text 79, so a caller must compare with that
    // number and not with zero.
    const Case cases[] = {
        {"differ", "admin", "a", "b", 1, true, 222},
        {"both empty", "admin", "", "", 0, false, 221},
        {"no user", "", "Pw123456", "Pw123456", 0, false, 221},
        {"protocol 1 after the password checks", "admin", "Pw123456", "Pw123456", 1, true, 260},
        {"a device without key starts none", "admin", "Pw123456", "Pw123456", 0, true, 283},
        {"accepted", "admin", "Pw123456", "Pw123456", 0, false, 79},
    };
    for (const Case& c : cases) {
        // The device with a key comes first, so the check has to go through the list and may not
        // stop at the first device.
        QList<DeviceInfo*> devices{&keyed};
        if (c.withKeyless)
            devices.append(&keyless);
        EXPECT_EQ(InitialDevice::CheckInput(QString::fromLatin1(c.user), QString::fromLatin1(c.password),
                                            QString::fromLatin1(c.confirmation), c.protocol, devices),
                  c.text)
            << c.name;
    }
}

// ---- end to end ------------------------------------------------------------------------------

class RestorePages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Six devices, indexes 0 to 5, are started once and shared by the tests of this fixture.
        // What a test changes on one of them is seen by later tests unless TearDown puts it back.
        sim = new optest::OperationSim(6);
        ASSERT_TRUE(sim->start());
        ASSERT_TRUE(sim->addWrapperKeys());
    }
    static void TearDownTestSuite()
    {
        // The simulation is stopped before it is destroyed.
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void TearDown() override
    {
        // The hooks are static and the tests' lambdas capture locals by reference. Those locals
        // are gone once the test body ends, so a hook left in place would reach dead variables in
        // the next test.
        RecoveryDevice::setSelectionRunner(nullptr);
        RecoveryDevice::setQuestionPresenter(nullptr);
        // Waits up to three seconds per device for running work to end before the list is emptied,
        // so that a device is not taken away while an operation still uses it.
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
            testutil::waitFor([d] { return !d->isBusy(); }, 3000);
        DeviceInfoMng::GetInstance()->replaceLanList({});
        // No event loop runs here, so objects waiting in deleteLater would pile up. This call
        // deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Brings back the activation and the password that the sign-in tests use, since activation
        // and factory reset change both. Other settings a test has patched are left as they are.
        for (std::size_t i = 0; i < sim->count(); ++i)
            sim->sim().patch(sim->address(i), std::string(R"({"activated":true,"password":"admin123"})"));
    }
    // The LAN list of a wrapper multi-search; factoryNew marks the records
    // (and the simulated devices) of those indexes as not activated.
    static QList<DeviceInfo*> publish(const QVector<int>& indexes, const QVector<int>& factoryNew = {})
    {
        QList<DeviceInfo*> devices;
        // The result follows the order of the indexes, not the simulated numbers: publish({4})
        // puts simulated device 4 at place 0.
        for (int i : indexes) {
            auto* d = new DeviceInfo;
            d->origin = 1;
            // This is a copy, so marking it as not activated does not alter the record the
            // simulation hands out next time.
            SearchDevRsp r = sim->record(std::size_t(i));
            if (factoryNew.contains(i)) {
                // Both sides are changed together. The initialise page lists devices by the
                // record, while the tests read the outcome from the simulated device; if only one
                // were marked, the two would disagree.
                r.notActivated = 1;
                sim->sim().patch(sim->address(std::size_t(i)), std::string(R"({"activated":false,"password":""})"));
            }
            d->setSearchResult(&r, std::string(), false);
            devices.append(d);
        }
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        return devices;
    }
    static int slotStatus(const DeviceInfo* d, int operation)
    {
        // Reads the first slot of the operation's family. The tests take -1 there as the sign that
        // the operation was not started on the device.
        return d->familyStatusAt(DeviceStatusTable::familySlotsFor(operation).first);
    }

    static optest::OperationSim* sim;
    // Belongs to the fixture object, which the framework creates anew for each test, so it starts
    // empty. It holds text numbers in the order they were shown.
    MessageRecorder m_messages;
};
optest::OperationSim* RestorePages::sim = nullptr;

} // namespace

TEST_F(RestorePages, InitialisePageActivatesAMixedBatch)
{
    testutil::SettingsOverride web(0, 0);
    QList<DeviceInfo*> devices = publish({0, 1, 2, 3}, {0, 1, 3});
    // Device 3's record names a device nobody answers for.
    devices[3]->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.devId, QByteArrayLiteral("SIM000000000000")); });
    ToolBarFrame toolBar(nullptr);
    InitialDevice page;
    page.SetToolBar(&toolBar);
    // The table is filled from the published list at this moment, so publishing and changing
    // records must come first.
    page.RefreshDeviceList();
    // Only the devices whose record says not activated are listed.
    EXPECT_EQ(page.model()->rowCount(), 3);
    EXPECT_EQ(page.model()->rowOf(devices[2]), -1);
    checkAll(page);
    page.m_pEditPwd->setText(QStringLiteral("Fresh2026pw"));
    page.m_pEditConfirmPwd->setText(QStringLiteral("Fresh2026pw"));
    page.m_pBtnInitialized->click();
    // The click returns while the batch is still running. The page is locked during that time and
    // released at its end.
    EXPECT_FALSE(page.isEnabled());
    ASSERT_TRUE(waitForEnd(page, 15000));
    EXPECT_TRUE(page.isEnabled());
    EXPECT_TRUE(m_messages.messages.isEmpty());
    // The device that does not answer gets a failure code of its own (69) and does not keep the
    // other two from reaching 61.
    EXPECT_EQ(slotStatus(devices[0], OperationActivate), 61);
    EXPECT_EQ(slotStatus(devices[1], OperationActivate), 61);
    EXPECT_EQ(slotStatus(devices[3], OperationActivate), 69);
    // Read from the simulated device, so it proves the password arrived and not just that the page
    // reported success.
    EXPECT_EQ(sim->sim().device(sim->address(0))["password"].asString(), "Fresh2026pw");
    // Set mode 0: the cameras take the same password; the disabled camera
    // edit's text still goes along as the camera password.
    EXPECT_TRUE(devices[0]->syncPassword);
    EXPECT_EQ(devices[0]->initPassword.reveal(), page.m_pEditSyncIPCPwd->text().toLatin1());
    // Lets queued updates reach the table before its cells are compared.
    QCoreApplication::processEvents();
    for (DeviceInfo* d : {devices[0], devices[1], devices[3]}) {
        EXPECT_FALSE(d->isBusy());
        EXPECT_EQ(statusCell(page, d), d->statusText(DeviceStatusTable::familySlotsFor(OperationActivate).first));
    }
}

TEST_F(RestorePages, InitialisePageRefusesWithoutStartingAnyDevice)
{
    testutil::SettingsOverride web(0, 0);
    QList<DeviceInfo*> devices = publish({0, 1}, {0, 1});
    devices[1]->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.devEnc, QByteArray()); });
    InitialDevice page;
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditPwd->setText(QStringLiteral("Fresh2026pw"));
    page.m_pEditConfirmPwd->setText(QStringLiteral("Fresh2026pw"));
    page.m_pBtnInitialized->click();
    EXPECT_EQ(m_messages.messages, QVector<int>{283});
    EXPECT_FALSE(page.isBatchRunning());
    EXPECT_TRUE(page.m_pBtnInitialized->isEnabled());
    // The first device has a key and could have been activated, but the check covers the whole
    // batch before anything starts, so it stays untouched too.
    EXPECT_EQ(slotStatus(devices[0], OperationActivate), -1);
}

// The pages that log in take 16 characters: a longer first password is
// asked about first, and only a yes activates.
TEST_F(RestorePages, InitialisePageAsksBeforeAPasswordTheLoginPagesCannotType)
{
    testutil::SettingsOverride web(0, 0);
    struct Case
    {
        const char* password;
        bool asked;
        // What the replaced question box returns; it has no effect in the row where nothing is
        // asked.
        bool answer;
        bool activated; // the simulated device has the password afterwards
    };
    const Case cases[] = {
        {"Fresh2026pw12345", false, false, true},      // 16: every page can type it
        {"Fresh2026pw123456", true, false, false},     // 17, answered no
        {"Fresh2026pw123456", true, true, true},       // 17, answered yes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // Publishing again resets the simulated device, which the first row has activated. Without
        // it the row answered with no would find an activated device and prove nothing.
        publish({0}, {0});
        InitialDevice page;
        page.RefreshDeviceList();
        checkAll(page);
        QVector<int> questions;
        OperationPage::setQuestionPresenter([&](QWidget*, int text) {
            questions << text;
            return c.answer;
        });
        page.m_pEditPwd->setText(QString::fromLatin1(c.password));
        page.m_pEditConfirmPwd->setText(QString::fromLatin1(c.password));
        m_messages.messages.clear();
        page.m_pBtnInitialized->click();
        // The question is asked inside click(), so the hook can go at once. It captures the loop's
        // locals and must not outlive the round.
        OperationPage::setQuestionPresenter(nullptr);
        EXPECT_EQ(questions, c.asked ? QVector<int>{InitialDevice::LongPasswordQuestionText} : QVector<int>{});
        EXPECT_TRUE(m_messages.messages.isEmpty());
        // A refused row starts no batch, so there is no end to wait for.
        if (page.isBatchRunning())
            ASSERT_TRUE(waitForEnd(page, 15000));
        const Json::Value state = sim->sim().device(sim->address(0));
        EXPECT_EQ(state["activated"].asBool(), c.activated);
        // Compares two truths: the password must match exactly when activation was expected. After
        // a no the device still has the empty password from publish.
        EXPECT_EQ(state["password"].asString() == c.password, c.activated);
        // The next round replaces the list, so the devices have to be idle by then.
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
            testutil::waitFor([d] { return !d->isBusy(); }, 3000);
    }
}

// A first password outside ASCII (the settings' default fills the field from
// code): the device gets the bytes every later login sends.
TEST_F(RestorePages, InitialisePageGivesThePasswordAsTheLoginSendsIt)
{
    testutil::SettingsOverride web(0, 0);
    publish({0}, {0});
    InitialDevice page;
    page.RefreshDeviceList();
    checkAll(page);
    // The last character takes two bytes in UTF-8, so the text has 11 characters but 12 bytes. It
    // stays under the 16-character limit and brings up no question.
    const QString password = QString::fromUtf8("Frisch2026\xC3\xA4");
    page.m_pEditPwd->setText(password);
    page.m_pEditConfirmPwd->setText(password);
    page.m_pBtnInitialized->click();
    ASSERT_TRUE(page.isBatchRunning());
    ASSERT_TRUE(waitForEnd(page, 15000));
    const Json::Value state = sim->sim().device(sim->address(0));
    EXPECT_TRUE(state["activated"].asBool());
    // toStdString() gives UTF-8. A page that sent Latin-1 would store one byte for the last
    // character and fail here.
    EXPECT_EQ(state["password"].asString(), password.toStdString());
}

TEST_F(RestorePages, FactoryResetIsAskedOnceAndCancelStartsNothing)
{
    testutil::SettingsOverride web(0, 0);
    QList<DeviceInfo*> devices = publish({0, 1});
    int dialogs = 0, questions = 0;
    bool answer = false;
    // Takes the place of the modal dialog, which would otherwise block the test waiting for a
    // user. It returns a finished selection and counts its calls.
    RecoveryDevice::setSelectionRunner([&](QWidget*, int mode) {
        ++dialogs;
        EXPECT_EQ(mode, 2);
        RestoreGroupSelection s;
        s.mode = mode;
        s.confirmed = true;
        s.resetKind = 2;
        return s;
    });
    RecoveryDevice::setQuestionPresenter([&](QWidget*, int text) {
        ++questions;
        EXPECT_EQ(text, RecoveryDevice::ResetQuestionText);
        // Captured by reference, so changing the variable later changes the reply without setting
        // a new hook.
        return answer;
    });
    ToolBarFrame toolBar(nullptr);
    RecoveryDevice page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    // The second entry selects the factory reset, which is why the selection hook expects mode 2.
    page.m_pComDevType->setCurrentIndex(1);

    page.m_pBtnRecover->click();
    EXPECT_EQ(dialogs, 1);
    // Two devices are checked, yet one question covers the batch. Its answer is no, so neither
    // device gets a status or a message.
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(page.isBatchRunning());
    EXPECT_TRUE(m_messages.messages.isEmpty());
    for (DeviceInfo* d : devices)
        EXPECT_EQ(slotStatus(d, OperationRecovery), -1);
    // An empty path list is accepted as well, because the device may not have been contacted at
    // all.
    EXPECT_TRUE(sim->receivedPaths(sim->address(0)).empty() || !optest::contains(sim->receivedPaths(sim->address(0)), "/API/Maintenance/Reset/Set"));

    answer = true;
    page.m_pBtnRecover->click();
    EXPECT_EQ(questions, 2);
    ASSERT_TRUE(waitForEnd(page, 15000));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(slotStatus(devices[int(i)], OperationRecovery), 5);
        // A factory reset takes the activation away, so the device's own state shows that it
        // really happened. TearDown activates both again.
        EXPECT_FALSE(sim->sim().device(sim->address(i))["activated"].asBool());
    }
}

TEST_F(RestorePages, RestoreByChosenGroupsPutsTheSettingsBack)
{
    testutil::SettingsOverride web(0, 0);
    QList<DeviceInfo*> devices = publish({4});
    Json::Value patch;
    // Two groups are moved away from their factory values so that one can be restored and the
    // other serve as a control.
    patch["settings"]["Restorable"]["channel"] = "user-channel";
    patch["settings"]["Restorable"]["record"] = "user-record";
    sim->sim().patch(sim->address(4), patch);
    RecoveryDevice::setSelectionRunner([](QWidget*, int mode) {
        RestoreGroupSelection s;
        s.mode = mode;
        s.confirmed = true;
        s.webChannel = true;
        return s;
    });
    RecoveryDevice::setQuestionPresenter([](QWidget*, int) {
        // This question belongs to the factory reset. If it appears here, the test fails, and the
        // false keeps the restore from going on.
        ADD_FAILURE() << "a restore by groups asks nothing more";
        return false;
    });
    RecoveryDevice page;
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    page.m_pBtnRecover->click();
    ASSERT_TRUE(waitForEnd(page, 15000));
    EXPECT_EQ(slotStatus(devices[0], OperationRecovery), 5);
    const Json::Value values = sim->sim().device(sim->address(4))["settings"]["Restorable"];
    // Only channel was chosen, so user-channel turns into factory-channel while user-record stays.
    EXPECT_EQ(values["channel"].asString(), "factory-channel");
    EXPECT_EQ(values["record"].asString(), "user-record");
    EXPECT_TRUE(sim->sim().device(sim->address(4))["activated"].asBool());
}

TEST_F(RestorePages, RestorePageRefusalsInTheirOrder)
{
    testutil::SettingsOverride library(0, 1);
    publish({5});
    int dialogs = 0;
    RecoveryDevice::setSelectionRunner([&](QWidget*, int mode) {
        ++dialogs;
        RestoreGroupSelection s;
        s.mode = mode;
        s.confirmed = true; // nothing chosen
        return s;
    });
    RecoveryDevice page;
    page.RefreshDeviceList();
    // No row is checked yet, which gives the first refusal, 51.
    page.m_pBtnRecover->click();
    checkAll(page);
    page.m_pEditUserName->setText(QString());
    page.m_pComDevType->setCurrentIndex(1);
    // The user name is empty too, but 260 is shown and not 221, so the kind of restore is checked
    // before the credentials.
    page.m_pBtnRecover->click(); // reset kind under protocol 1, even without credentials
    page.m_pComDevType->setCurrentIndex(0);
    page.m_pBtnRecover->click(); // credentials
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    page.m_pBtnRecover->click(); // a confirmed dialog with nothing chosen: silent
    EXPECT_EQ(m_messages.messages, (QVector<int>{51, 260, 221}));
    // Of the four clicks just the last got as far as the dialog; the three refusals come before
    // it, so a user does not choose groups in vain.
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(page.isBatchRunning());
    EXPECT_FALSE(page.m_pBtnReboot->isVisible());
}

TEST(RestorePageLooks, LabelColoursByEdition)
{
    struct Case
    {
        int edition;
        QColor initialLabel; // the initialise page's labels
        bool typeLabelColoured; // the restore page's device-type label
    };
    // The two colours of editions 58 and 59 stand the other way round than for the group boxes of
    // the OSD page. The tables are separate and must not be brought into line.
    const Case cases[] = {{58, QColor(243, 108, 33), false}, {59, QColor(222, 31, 38), false}, {54, QColor(240, 240, 240), true}};
    for (const Case& c : cases) {
        testutil::SettingsOverride edition(c.edition, 0);
        InitialDevice initial;
        for (QLabel* label : {initial.m_pLableUserName, initial.m_pLabelSetMode})
            EXPECT_EQ(label->palette().color(QPalette::WindowText), c.initialLabel) << c.edition;
        RecoveryDevice recovery;
        // Taken while the override is in force, as the colour of a label that no page has touched.
        const QColor plain = QLabel().palette().color(QPalette::WindowText);
        EXPECT_NE(recovery.m_pLabelUserName->palette().color(QPalette::WindowText), plain) << c.edition;
        EXPECT_EQ(recovery.m_pLabelDevType->palette().color(QPalette::WindowText) != plain, c.typeLabelColoured)
            << c.edition;
    }
}

TEST(InitialisePageForm, SetModeAndSettingsEvents)
{
    testutil::SettingsOverride web(0, 0);
    InitialDevice page;
    EXPECT_FALSE(page.m_pEditUserName->isEnabled());
    EXPECT_FALSE(page.m_pEditSyncIPCPwd->isEnabled()); // set mode 0
    page.m_pEditSyncIPCPwd->setText(QStringLiteral("Camera2026pw"));
    page.m_pComSetMode->setCurrentIndex(1);
    EXPECT_TRUE(page.m_pEditSyncIPCPwd->isEnabled());
    page.m_pComSetMode->setCurrentIndex(0);
    EXPECT_FALSE(page.m_pEditSyncIPCPwd->isEnabled());
    EXPECT_EQ(page.m_pEditSyncIPCPwd->text(), QStringLiteral("Camera2026pw")); // the edit keeps its text

    // A language change resets the set mode to 0.
    page.m_pComSetMode->setCurrentIndex(1);
    // postEvent takes ownership of the event, so it must be allocated with new. The call on the
    // next line delivers it at once, without an event loop.
    QCoreApplication::postEvent(&page, new QEvent(QEvent::Type(1005)));
    QCoreApplication::sendPostedEvents(&page);
    EXPECT_EQ(page.m_pComSetMode->currentIndex(), 0);
    EXPECT_FALSE(page.m_pEditSyncIPCPwd->isEnabled());

    // A new default password reaches the three password edits, not the user name.
    VdAppSetting* settings = VdAppSetting::GetInstance();
    // The settings object is shared by the whole process, so the old value is kept and written
    // back at the end. The checks between are EXPECTs, which do not leave the function early and
    // skip that.
    const QString savedPassword = settings->defaultPassword;
    const QString savedUser = settings->defaultUser;
    // A value unlike any default, so an overwritten user name would show.
    page.m_pEditUserName->setText(QStringLiteral("someone"));
    settings->defaultPassword = QStringLiteral("NewDefault9");
    QCoreApplication::postEvent(&page, new QEvent(QEvent::Type(1028)));
    QCoreApplication::sendPostedEvents(&page);
    // The casts give the list one element type; without it the braces could not be deduced if the
    // edits are of different classes.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(page.m_pEditPwd), static_cast<QLineEdit*>(page.m_pEditConfirmPwd),
                            static_cast<QLineEdit*>(page.m_pEditSyncIPCPwd)})
        EXPECT_EQ(edit->text(), QStringLiteral("NewDefault9"));
    EXPECT_EQ(page.m_pEditUserName->text(), QStringLiteral("someone"));
    settings->defaultPassword = savedPassword;
    settings->defaultUser = savedUser;
}
