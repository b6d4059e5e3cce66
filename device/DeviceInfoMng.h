#pragma once
// The process-wide owner of the devices that the searches create: the LAN
// list, which every operation page shows, and the extranet list.
#include <QList>
#include <QObject>
#include <mutex>

class DeviceInfo;

class DeviceInfoMng final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceInfoMng)

public:
    static DeviceInfoMng* GetInstance();
    static void ReleaseInstance();

    // A copy of the LAN list, taken under the list mutex.
    QList<DeviceInfo*> lanList() const;
    QList<DeviceInfo*> extranetList() const;
    // The list becomes devices; the objects it held stay alive.
    void setLanList(const QList<DeviceInfo*>& devices);
    void setExtranetList(const QList<DeviceInfo*>& devices);
    // Retires every object of the list (each is deleted once nothing holds
    // it any more), then the list becomes devices.
    void replaceLanList(const QList<DeviceInfo*>& devices);
    void replaceExtranetList(const QList<DeviceInfo*>& devices);
    // Empties the LAN list and hands its devices over; the caller retires them.
    QList<DeviceInfo*> takeLanList();
    // Status -1 for each LAN device: current status and the pending
    // operation's family fields.
    void resetAllOperationStatus();

private:
    explicit DeviceInfoMng(QObject* parent = nullptr);
    ~DeviceInfoMng() override;
    void replaceList(QList<DeviceInfo*>& list, const QList<DeviceInfo*>& devices);

    mutable std::mutex m_listMutex;
    QList<DeviceInfo*> m_lanList;
    QList<DeviceInfo*> m_extranetList;
};
