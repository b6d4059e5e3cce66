#pragma once
// One device found by a search: its own copy of the search record, the
// credentials and parameters of the pending operation, session handles,
// statuses, the busy flag and one page slot per table kind.
//
// LIFETIME RULE. A device is deleted only when nothing refers to it. Its use
// count starts at 1 for its owner (the search list, then DeviceInfoMng);
// DeviceInfo::retire drops that reference and the last release deletes the
// device on its own thread (deleteLater). Anything that keeps a device
// beyond the current GUI-thread call or hands it to another thread holds a
// DevicePtr: pool tasks go through DeviceInfo::addTask (never a raw device to
// WorkerPool::addTask), page work lists and upload threads keep DevicePtrs,
// and an open session (busy flag) holds a reference of its own. Device-library
// callbacks get callbackUser() (the device id, never the address) and reach
// the device only through fromCallbackUser/postEvent, which fail once it is gone.
//
// THREADS. The object lives in the GUI thread. Fields that tasks, callbacks
// and the GUI share are atomics or LockedValue/Secret (per-field lock); the
// plain fields are operation parameters that a page writes on the GUI thread
// before it queues the starter, and that only that operation's steps read.
// Credentials and session secrets are Secret<>: never logged or printed.
#include "device/DeviceFailRecord.h"
#include "device/DeviceOperation.h"
#include "device/DevicePtr.h"
#include "device/DeviceStatus.h"
#include "device/DeviceTaskListener.h"
#include "device/DeviceUpgradeListener.h"
#include "device/LockedValue.h"
#include "discovery/SearchDevRsp.h"
#include "device/upload/FirmwarePackage.h"
#include "device/web/HttpRequestParam.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QModelIndex>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class QTimer;
class WorkerPool;
class httpRequest;

// The part of a device that belongs to one table kind (0 search ... 15 video
// format). The page pointer is written on the GUI thread and read by tasks.
struct DevicePageSlot
{
    // Owner page; while set, the device calls its task-done function.
    std::atomic<DeviceTaskListener*> page{nullptr};
    // 0 unchecked, 2 checked in that page's table (GUI thread only).
    std::int32_t checkState = 0;
    // Index of the device's status cell in that page's model (GUI thread only).
    QModelIndex statusIndex;
};

// The OSD positions the web road last read from (or wrote to) a device, on
// the device's own scale, with the extents they were converted on (-1: none).
struct OsdDeviceValues
{
    std::int32_t nameX = -1, nameY = -1, dateX = -1, dateY = -1;
    std::int32_t nameExtent = 0, dateExtent = 0, textExtent = 0;
};

class DeviceInfo final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceInfo)

public:
    // One page slot per table kind (DeviceTableKind: 0 search ... 15 video format).
    static constexpr int PageSlotCount = 16;

    struct GmtOffset
    {
        float hours;
        std::int32_t zoneIndex;
    };
    // Time-zone table of the date/time task: zone index 0..33 to hours.
    static const std::array<GmtOffset, 34> gmtOffsets;

    using UserRecord = std::array<std::uint8_t, 272>;
    using StreamRecord = std::array<std::uint8_t, 132>;
    using OsdRecord = std::array<std::uint8_t, 1696>;
    using TimeRecord = std::array<std::uint8_t, 292>;
    static constexpr int DeviceInfoBlockSize = 1032;
    static constexpr int UserHeaderSize = 48;

    explicit DeviceInfo(QObject* parent = nullptr);
    ~DeviceInfo() override;

    // ---- lifetime (see the rule above) -------------------------------------
    quint64 id() const { return m_id; }
    // User data for device-library callbacks: the id, never the address.
    void* callbackUser() const { return reinterpret_cast<void*>(static_cast<quintptr>(m_id)); }
    // The live device of a callback's user data, held; null once it is gone.
    static DevicePtr fromCallbackUser(void* user);
    static DevicePtr fromId(quint64 id);
    // Posts event to the device of user; deletes the event when it is gone.
    static bool postEvent(void* user, QEvent* event);
    // Holds the device while it handles one of its own events.
    bool event(QEvent* event) override;
    // Queues task(device) on the worker pool (null: the process pool),
    // holding the device until the task has run or the pool dropped it.
    // Returns false when the device is null or already on its way out.
    static bool addTask(void (*task)(DeviceInfo*), DeviceInfo* device, unsigned char priority,
                        WorkerPool* pool = nullptr);
    // Drops the owner's reference; the device goes once nothing else holds it.
    static void retire(DeviceInfo* device);
    // Stops a library upgrade job: on a worker when called on the GUI thread,
    // since the stop waits for the job's request (seconds when the device stalls).
    static void stopRemoteUpgrade(std::uint32_t upgradeHandle);
    // Counted references (DevicePtr uses these).
    void retain();
    bool tryRetain(); // false when the count already reached 0
    void release();
    int useCount() const { return m_uses.load(); }
    bool isRetired() const { return m_retired.load(); }

    // ---- busy flag: an open session or running task holds the device ------
    bool isBusy() const { return m_busy.load(); }
    void setBusy(bool busy);

    // ---- status ------------------------------------------------------------
    // The one status writer: current status, the pending operation's family
    // (two for operation 22), then upgrade / video-format forwarding.
    void setStatus(int code);
    // Steps 1 and 2 of setStatus only (direct status writes, the status reset).
    void setStatusFields(int code);
    // Writes one family slot (1..14); other slots are ignored.
    void setFamilyStatus(int slot, int code);
    int familyStatusAt(int slot) const;
    // Upgrade forwarding with the code read from slot 12.
    void forwardUpgradeStatus();
    // Video-format forwarding with the code read from slot 14.
    void forwardVideoFormatStatus();
    // Text of the status in a slot: 1..14 a family, anything else current.
    QString statusText(int slot) const;
    QString netModeText() const;
    QString devDateText() const;
    QString versionMatchText() const;

    // ---- record accessors (copies) -----------------------------------------
    QString ip() const;
    QString mac() const;
    QString devName() const;
    QString devId() const;
    QString devEnc() const;
    QString p2pId() const;
    bool isActivated() const;
    int channelCount() const;
    QString serialNumberText() const;
    QString devTypeText() const;
    QString softwareVersionText() const;
    QString gatewayText() const;
    QString manufactureText() const;
    QString netmaskText() const;
    int mediaPort() const;
    int webPort() const;
    int netMode() const;
    SearchDevRsp recordCopy() const { return record.get(); }
    // Custom bitrate for a user-defined bitrate mode, else the bitrate.
    int streamBitrate() const;
    // Whether the device holds stream values of a read or a write: every
    // stream query clears them first and a read always sets the frame rate
    // text, so a value never read (or a failed read) shows empty.
    bool holdsStreamValues() const;

    // ---- setters (GUI thread, before a starter is queued) -------------------
    // The road of the settings: true for the web road (editions 43/44, or
    // current protocol 0), false for the device-library road.
    static bool webRoad();
    void setLoginAndStreamParams(const QString& user, const QString& password,
                                 const QString& newPassword, const QString& secondPassword,
                                 const QString& frameRateText, const QString& codecText,
                                 const QString& resolutionText, int streamIndex,
                                 int bitrateLevel, int bitrate, int customBitrate,
                                 int bitrateMode, int iFrameInterval);
    // The credentials alone (no new password); the stream values stay.
    void setLoginParams(const QString& user, const QString& password);
    void setNetworkParams(const QString& ip, int mediaPort, int webPort, const QString& gateway,
                          const QString& netmask, int netMode, const QString& dns1,
                          const QString& dns2);
    void setBatchNetworkParams(const QString& ip, int mediaPort, int webPort,
                               const QString& gateway, const QString& netmask, int netMode);
    void setChangeDeviceParams(const QString& user, const QString& password,
                               const QString& deviceName, const QString& deviceType);
    void setInitPassword(const QString& password, bool syncPassword);
    void setFactoryResetKind(int kind);
    void setSdkRestoreGroups(bool g0, bool g1, bool g2, bool g3, bool g4, bool g5, bool g6,
                             bool g7, bool g8, bool g9, bool g10);
    void setHttpRestoreGroups(bool g0, bool g1, bool g2, bool g3, bool g4, bool g5, bool g6,
                              bool g7, bool g8);
    // Copies DeviceInfoBlockSize bytes; a null block clears it.
    void setDeviceInfoBlock(const void* block);
    void setFactoryExtraTexts(const QString& keyText, const QString& boardText);
    void setOsdParams(int nameX, int nameY, int dateX, int dateY, QString channelName);
    void setDateTime(const QDateTime& dateTime);
    // Once, right after construction and before the device is shared; the
    // search page sets origin first.
    void setSearchResult(const SearchDevRsp* record, std::string extraJson, bool onvifMode);
    // Device-library user query: copies the 48-byte header into the device
    // named by user (callbackUser()).
    static void userHeaderCallback(const void* header, void* user);
    // Device-library user query: appends a copy of one 272-byte account
    // record to the device named by user, in delivery order.
    static void userRecordCallback(const void* record, void* user);
    // Stream and OSD queries: append a copy of one channel's record to the
    // device named by user, in delivery order.
    static void streamRecordCallback(const void* record, void* user);
    static void osdRecordCallback(const void* record, void* user);

    // Codec and resolution tables of the device-library road; -1 when unknown.
    static int codecIndexFor(const QString& codecText);
    static int resolutionIndexFor(const QString& resolutionText);

    // ---- web queries of the HTTP JSON interface (device/json/DeviceWebQueries.cpp)
    // The new password checked against the device's rules: a language text
    // number, 79 accepted, 201 no usable answer, 249..257 the broken rule.
    int checkPasswordRules() const;
    // The device's largest OSD position of channel 1; each output is written
    // only with a positive value from the device.
    void getOsdRange(int* maxX, int* maxY) const;

    // ---- page slots ----------------------------------------------------------
    DevicePageSlot& pageSlot(int kind) { return pageSlots[clampKind(kind)]; }
    const DevicePageSlot& pageSlot(int kind) const { return pageSlots[clampKind(kind)]; }
    // Registers page in slot kind when the slot is empty; true when it now holds page.
    bool registerPage(int kind, DeviceTaskListener* page);
    // Calls the task-done function of every registered page in the notify
    // order (search, upgrade, import/export, change password, Excel, device
    // information, extranet, stream, OSD, recovery, initial device, reboot,
    // change device, developer, auto upgrade). The video-format row update is
    // the caller's. Any thread; no lock is held during the calls.
    void notifyPages(bool finished);

    // ---- upgrade admission limit ----------------------------------------------
    static std::atomic<int> maxConcurrentUpgrades;
    static void useParallelUpgrade() { maxConcurrentUpgrades.store(30); }
    static void useSerialUpgrade() { maxConcurrentUpgrades.store(1); }

    // ---- fields ------------------------------------------------------------------
    LockedValue<QString> ipv6Address;
    std::atomic<std::int32_t> operation{OperationNone};
    // Table kind of the page whose batch started the operation (-1: none):
    // an operation that more than one page runs reports to that page.
    std::atomic<std::int32_t> startingPageKind{-1};
    std::atomic<std::int32_t> status{-1};
    // familyStatus[slot - 1] for slots 1..14.
    std::array<std::atomic<std::int32_t>, DeviceStatusTable::FamilySlotCount> familyStatus;
    std::atomic<std::int32_t> uploadPercent{-1};

    std::array<DevicePageSlot, PageSlotCount> pageSlots;

    // network change
    QString newIp;
    quint16 newMediaPort = 0;
    std::atomic<quint16> newWebPort{0};
    QString newGateway;
    QString newNetmask;
    std::int32_t newNetMode = NetModeStatic;
    QString newDns1;
    QString newDns2;
    std::int32_t httpWebPort = 0;

    // credentials
    QString user;
    Secret<QString> password;
    Secret<QString> newPassword;
    Secret<QString> secondPassword;
    Secret<QByteArray> initPassword;
    bool syncPassword = false;

    // stream
    LockedValue<QString> streamCodecText;
    LockedValue<QString> streamResolutionText;
    LockedValue<QString> streamFrameRateText;
    LockedValue<QString> streamBitrateModeText;
    std::atomic<std::int32_t> iFrameInterval{0};
    std::atomic<std::int32_t> bitrateMode{0};
    std::atomic<std::int32_t> bitrate{0};
    std::atomic<std::int32_t> customBitrate{0};
    std::atomic<std::int32_t> bitrateLevel{0};
    std::atomic<std::int32_t> streamIndex{0};
    std::int32_t codecIndex = 0;
    std::int32_t resolutionIndex = 0;
    QString resolutionTextCopy;
    std::int32_t frameRate = 0;
    QVector<StreamRecord> streamRecords;

    // date/time, OSD
    QDateTime dateTime;
    QVector<TimeRecord> timeRecords;
    LockedValue<QString> osdChannelName;
    LockedValue<QString> osdNamePosition;
    LockedValue<QString> osdDatePosition;
    LockedValue<OsdDeviceValues> osdDeviceValues;
    std::atomic<std::int32_t> osdNameX{0};
    std::atomic<std::int32_t> osdNameY{0};
    std::atomic<std::int32_t> osdDateX{0};
    std::atomic<std::int32_t> osdDateY{0};
    QVector<OsdRecord> osdRecords;

    bool wiredDns1Supported = false;
    bool wiredDns2Supported = false;

    // upgrade
    std::atomic<DeviceUpgradeListener*> upgradeManager{nullptr};
    QString firmwarePath;
    LockedValue<QString> deviceVersion;
    LockedValue<QString> expectedVersion;
    // The software version when the automatic upgrade chain began; the
    // version found again is judged against it.
    LockedValue<QString> versionBeforeChain;
    std::atomic<std::int32_t> countdownSeconds{0};
    std::atomic<std::int32_t> autoUpgradePercent{-1};
    std::atomic<std::int32_t> searchRound{0};
    std::atomic<std::int32_t> retryCount{0};
    std::atomic<bool> rediscoveryFound{false};
    // Re-discovery counts the MAC only once the device has been away for a
    // whole round, or once the reboot wait has passed since the transfer:
    // a device still flashing answers searches with its old firmware.
    std::atomic<bool> rediscoverySeenThisRound{false};
    std::atomic<bool> rediscoveryAway{false};
    std::atomic<qint64> rediscoveryArmedMs{0};
    // The shared re-discovery round the device takes part in (0: waiting for
    // the next one); results and ends of other rounds pass it by.
    std::atomic<quint64> rediscoveryTicket{0};
    std::atomic<quint32> chainTransferNumber{0}; // the transfer the limit watches
    std::atomic<httpRequest*> uploadThread{nullptr};
    QTimer* watchdogTimer = nullptr; // GUI thread only

    // video format
    std::atomic<DeviceFailRecord*> videoFormatRecord{nullptr};
    LockedValue<QString> videoFormatText;

    // configuration import/export
    QString importPath;
    bool encodeConfig = false;
    // The import/export row's status before the export began: a save dialog
    // that is cancelled puts it back.
    std::atomic<std::int32_t> statusBeforeExport{-1};
    // What the device library's export delivered (the bytes after its head);
    // the export task takes it right after the call.
    LockedValue<QByteArray> exportedConfig;
    std::atomic<bool> exportDelivered{false};

    // device information block (operation 2); empty until set
    QString factoryKeyText;
    QString factoryBoardText;
    QByteArray deviceInfoBlock;

    bool isOnvif = false;
    std::int32_t httpsCheck = 0; // GUI thread only

    // recovery
    std::array<bool, 11> sdkRestoreGroups{};
    std::array<bool, 9> httpRestoreGroups{};
    bool restorePtz = false; // the "ptz" flag of the web restore
    std::int32_t recoveryMode = 0;
    std::array<bool, 12> offeredResetCategories{};
    std::int32_t factoryResetKind = 0;
    QList<QByteArray> resetTypes;

    // developer mode
    LockedValue<QString> telnetSwitch;
    LockedValue<QString> exportDiskSwitch;

    // change device
    QByteArray newDeviceType;
    QByteArray newDeviceName;

    QByteArray searchExtraJson;

    // session handles and jobs
    std::atomic<std::int32_t> sessionHandle{0};
    std::atomic<std::int32_t> upgradeHandle{0};
    std::atomic<std::int32_t> wrapperHandle{0};
    // A job field holds kStartingJob while the task starts the job: its result
    // may come before the start call returns the handle.
    static constexpr std::int32_t kStartingJob = -1;
    std::atomic<std::int32_t> activateJob{0};
    std::atomic<std::int32_t> updateJob{0};
    std::atomic<std::int32_t> autoActivateJob{0};
    std::atomic<std::int32_t> deviceType{0};

    // web session
    Secret<QByteArray> cookie;
    Secret<QByteArray> csrfToken;
    std::atomic<bool> https{false};
    QJsonObject saltKey;   // Qt network road, GUI thread only
    QJsonObject publicKey; // Qt network road, GUI thread only

    // device-library password change
    QVector<UserRecord> userRecords;
    std::array<std::uint8_t, UserHeaderSize> userHeader{};

    // search road of the record: 0 KtNet record, 1 JSON multi-search, 2 JSON
    // result that replaced a KtNet result
    std::int32_t origin = 0;

    LockedValue<SearchDevRsp> record;

    // ==== sessions and the operation engine ===================================
    // (login/logout, network change, job callbacks, starters, event dispatch,
    // the Qt web road, key exchange and the firmware upload)
public:
    // The library a session was opened with; logout closes that one.
    enum SessionRoad : int { RoadNone = 0, RoadKtNet = 1, RoadOnvif = 2, RoadWrapper = 3 };
    // Road rules of the settings (edition, protocol, search page) and the
    // device (ONVIF, origin). modifyDevice passes withOnvif false.
    SessionRoad chooseRoad(bool withOnvif = true) const;
    SessionRoad sessionRoad() const { return SessionRoad(m_sessionRoad.load()); }
    // Number of the current session; callbacks of older ones are dropped.
    quint32 currentSession() const { return m_sessionNumber.load(); }

    // Bounds that keep every operation finite (milliseconds; tests lower them).
    static std::atomic<int> sessionStartTimeoutMs; // no session report after a start
    static std::atomic<int> jobTimeoutMs;          // a multi-device job never reports
    static std::atomic<int> webTransferTimeoutMs;  // Qt network road transfer (nothing arrives)
    static std::atomic<int> webRequestDeadlineMs;  // Qt network road whole request
    static std::atomic<int> rediscoveryTimeoutMs;  // automatic-upgrade re-discovery watchdog
    // The KtNet package file type the device takes (3, or 7 with capability 40).
    static std::int32_t packageFileType(std::uint32_t session);
    static std::atomic<int> rebootWaitMs;          // a MAC never seen away counts after this
    static std::atomic<int> wrapperRediscoveryRounds; // round limit of the multi search (60)
    static std::atomic<int> netRediscoveryRounds;     // round limit of the KtNet search (30)
    static constexpr int RediscoveryFoundCode = 11018;
    // Found again, but with no new version: the flash did not take.
    static constexpr int RediscoveryUnchangedCode = 11021;
    // Marks one search result of the device's MAC during re-discovery.
    void noteRediscoveredMac();
    // The end of a re-discovery round: 11018, 11020 or 11019 below/at
    // roundLimit. Only a whole round (its search ran to its end) marks a
    // device it did not see as gone away.
    int rediscoveryRoundEnd(int roundLimit, bool wholeRound = true);

    // -- login and logout (any thread) --
    void loginDevice();
    void logoutDevice(int callerLine);
    static void connectionCallback(std::uint32_t code, void* user);
    static void messageCallback(std::uint16_t type, std::uint32_t arg1, std::uint32_t arg2, void* user);
    static void loginCallback(const char* json, void* user);
    static void loginNotifyCallback(std::uint32_t a, std::uint32_t b, void* user);
    void onLoginResult(const char* json, DeviceInfo* target);

    // -- network change and job callbacks --
    void modifyDevice();
    static void activateCallback(const char* json, void* user);
    static void autoActivateCallback(const char* json, void* user);
    static void updateCallback(const char* json, void* user);
    void onActivateResult(const char* json);
    void onAutoActivateResult(const char* json);
    void onUpdateResult(const char* json);
    static void autoUpgradeCallback(std::int32_t code, const void* progress, void* user);
    static void exportConfigCallback(const char* data, std::uint32_t length, void* user);
    // "result" word of a job reply to its event code.
    static int jobResultCode(const QByteArray& result, int eventType, int deviceStatus);
    // Arms the bound of a job just started (activateJob, autoActivateJob or
    // updateJob by event type): when no result has ended it in time, the
    // job's event is posted with code 11008 (no response).
    void armJobWatchdog(int eventType, std::int32_t job);

    // -- starters (pool threads) --
    static void doModifyWork(DeviceInfo* device);
    static void doUpgradeWork(DeviceInfo* device);
    static void doSetDeviceInfoWork(DeviceInfo* device);
    static void doRestoreDefaultsWork(DeviceInfo* device);
    static void doPtzDefaultWork(DeviceInfo* device);
    static void doExportWork(DeviceInfo* device);
    static void doImportWork(DeviceInfo* device);
    static void doEnableNtpWork(DeviceInfo* device);
    static void doModifyOnvifWork(DeviceInfo* device);
    static void doQueryOnvifWork(DeviceInfo* device);
    static void doQueryVersionWork(DeviceInfo* device);
    static void doMatchVersionWork(DeviceInfo* device);
    static void doChangePasswordWork(DeviceInfo* device);
    static void doQueryStreamWork(DeviceInfo* device);
    static void doSetStreamWork(DeviceInfo* device);
    static void doSetTimeWork(DeviceInfo* device);
    static void doSetOsdWork(DeviceInfo* device);
    static void doQueryOsdWork(DeviceInfo* device);
    static void doFactoryResetWork(DeviceInfo* device);
    static void doRestoreDeviceWork(DeviceInfo* device);
    static void doActivateWork(DeviceInfo* device);
    static void doRebootWork(DeviceInfo* device);
    static void doRecoveryRebootWork(DeviceInfo* device);
    static void doChangeDeviceWork(DeviceInfo* device);
    static void doQueryDeveloperWork(DeviceInfo* device);
    static void doSetDeveloperWork(DeviceInfo* device);
    static void doAutoUpgradeWork(DeviceInfo* device);
    static void doAutoActivateWork(DeviceInfo* device);
    static void doVideoFormatWork(DeviceInfo* device);
    void checkActivation();
    // Upgrade admission: releases the place of finished (once per admission)
    // and admits the next waiting device.
    static void finishUpgrade(DeviceInfo* finished);
    // Forgets every waiting device (a new batch admits only its own).
    static void clearUpgradeWaitList();
    void onUpgradeDeviceReady();
    struct UpgradeAdmission { int running; int limit; int waiting; };
    static UpgradeAdmission upgradeAdmission();
    // Holds an admission place now (admitted and not yet finished).
    bool isUpgradeAdmitted() const { return m_upgradeAdmitted.load(); }

    // -- event dispatch (GUI thread) --
    // Notify: every registered page's task-done function, then the
    // video-format row.
    void notifyAll(bool finished);
    // Ends an operation: status, Close, Notify(true). For task bodies too.
    void endOperation(int status, int callerLine);
    void startAutoUpgradeSearchTimer();

    // -- Qt network road (GUI thread) --
    void sendHttpRequest(HttpRequestParam param);
    QUrl probeHttps();
    QString webUrl(const QString& path) const;

    // -- key exchange and web continuations (GUI thread) --
    void requestTransKey(const QString& keyType, int failEventType, int failEventCode,
                         HttpSuccessContinuation onSuccess, HttpFailureContinuation onFailure);
    // Fills saltKey or publicKey from the reply's first entry (an unusable
    // entry of either kind empties it). It computes the PBKDF2 proof or the
    // X25519 encryption in the calling thread: not for the GUI thread.
    void parseTransKeyReply(const QJsonObject& reply);
    // The same with the computation on the worker pool; saltKey/publicKey
    // are then set on the GUI thread and next(reply) runs there. The GUI
    // thread's way to the key material.
    void parseTransKeyReplyThen(const QJsonObject& reply, HttpSuccessContinuation next);
    void applyKeyMaterial(const QString& type, int seq, const std::string& cipher, const std::string& ownKey);
    // The pool that parseTransKeyReplyThen uses (null: the process pool); tests.
    WorkerPool* keyExchangePool = nullptr;
    void requestVideoFormatResetSalt();
    // The video-format flow's continuations (operations 31 to 33). Each
    // one runs the operations library's step for it; a continuation that
    // comes after the device left the flow (a late reply) does nothing.
    void sendVideoFormatFirstPasswordRequest(QJsonObject reply);
    void sendVideoFormatFirstPasswordWithKey(QJsonObject reply);
    void onVideoFormatFirstLoginDone(QJsonObject reply);
    void onVideoFormatSetDone(QJsonObject reply);
    void onVideoFormatResetDone(QJsonObject reply);
    // The query of the page's "Query" (no session): the device's standard
    // into videoFormatText, or 1040 when the request fails.
    void sendGetVideoFormatRequest();
    // True while the pending operation is one of the flow's (31 to 33).
    bool inVideoFormatFlow() const;
    void onVideoFormatQueried(QJsonObject reply);
    void onVideoFormatOccurredError(HttpRequestParam param);
    void onUpgradeOccurredError(HttpRequestParam param);
    // The upgrade's salt reply: the proof is made on the pool, then
    // sendUpgradeTokenWithProof asks for the upgrade token.
    void sendUpgradeTokenRequest(QJsonObject reply);
    void sendUpgradeTokenWithProof(QJsonObject reply);
    void sendVideoFormatResetWithProof(QJsonObject reply);
    void startHttpUpload(QJsonObject reply);
    // Success continuation of the video-format reset salt: parses the key
    // reply, then the operations library sends the reset.
    void sendVideoFormatResetRequest(QJsonObject reply);
    // Web road of the manual upgrade's first step: the salt request.
    void startWebUpgrade();
    // Device-library road of the manual upgrade's first step: the package
    // goes through KtNet on the open session; progress and result as 1001.
    void startNetUpgrade();
    // Its worker part: the device query, the package's file type and the
    // library's upgrade start.
    void sendNetUpgrade();
    static void manualUpgradeCallback(std::int32_t code, const void* progress, void* user);

    // The package of this device's upgrade: set by the upgrade page before
    // the starter is queued; else read from firmwarePath when needed.
    FirmwarePackagePtr firmwarePackage() const { return m_firmwarePackage.get(); }
    void setFirmwarePackage(FirmwarePackagePtr package) { m_firmwarePackage.set(std::move(package)); }

public Q_SLOTS:
    void checkUpgradeResult(bool flag);
    void checkAutoUpgradeResult(bool flag);
    void checkAutoUpgradeSearchTimeout();

protected:
    void customEvent(QEvent* event) override;

private:
    void onConnectEvent(int code);
    // The step, Close and Notify of an opened session (GUI thread or a worker).
    void runConnectStep();
    static void runConnectStepTask(DeviceInfo* device);
    void onConnectFailure(int code);
    void onManualUpgradeEvent(int code, int progress);
    void onAutoUpgradeEvent(int code, int progress);
    void onRediscoveryEvent(int code);
    void onActivateEvent(int eventType, int code);
    void onUpdateEvent(int code);
    void onVideoFormatEvent(int code);
    void runInlineDeviceInfoWrite();
    void runInlinePtzDefaults();
    void runInlineOnvifQuery();
    void queueTask(int task, unsigned char priority);
    void postJobResult(int eventType, const std::atomic<std::int32_t>& job, const char* json);
    void armSessionWatchdog();
    void disarmSessionWatchdog() { m_sessionWatch.fetch_add(1); }
    void finishUploadThread();
    void sendWebRequestNow(const HttpRequestParam& param, const QString& url, bool digestRetry,
                           const QByteArray& authorization);

    std::atomic<int> m_sessionRoad{RoadNone};
    std::atomic<quint32> m_sessionNumber{0};
    // Held across a session start so that the start's callbacks (library
    // threads) and logout see the handle and busy flag it stores.
    QMutex m_loginMutex;
    std::atomic<quint64> m_sessionWatch{0};
    std::atomic<bool> m_upgradeAdmitted{false};
    LockedValue<FirmwarePackagePtr> m_firmwarePackage;
    // ==== end of sessions and the operation engine ============================

Q_SIGNALS:
    void logout();
    void uploadFinished();
    void setVideoFormatRecoveryFinished();
    void setVideoFormatWaitingForSettingReboot();

private:
    static int clampKind(int kind) { return (kind >= 0 && kind < PageSlotCount) ? kind : 0; }
    void forwardStatus(int operation, int code);

    const quint64 m_id;
    std::atomic<int> m_uses{1};
    std::atomic<bool> m_retired{false};
    std::atomic<bool> m_busy{false};
};

// Names a device by its MAC address only; credentials never reach QDebug.
QDebug operator<<(QDebug debug, const DeviceInfo* device);
