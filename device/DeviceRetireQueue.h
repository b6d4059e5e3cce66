#pragma once
// Retires a large list of devices a slice per event-loop turn: ten thousand
// deletions in one turn would freeze the window for tens of milliseconds.
// Lives on the GUI thread; what is left when it goes is retired at once.

#include <QList>
#include <QObject>
#include <QTimer>

class DeviceInfo;

class DeviceRetireQueue final : public QObject
{
public:
    static constexpr int SliceSize = 500;

    explicit DeviceRetireQueue(QObject* parent = nullptr);
    ~DeviceRetireQueue() override;

    void add(const QList<DeviceInfo*>& devices);
    int pending() const { return m_waiting.size(); }

private:
    void retireSlice();

    QList<DeviceInfo*> m_waiting;
    QTimer m_turn;   // zero interval: the window's own events run between slices
};
