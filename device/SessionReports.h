#pragma once
// Session results of the device-library threads (connected, refused, lost,
// forced off), handed to the GUI thread in batches: one posted call takes
// every report queued by then. A posted event per report made the library's
// loops queue on the GUI thread's posted-event lock (and write its wake-up)
// once per device in a wave of a thousand answers.
#include <QtGlobal>

class SessionReports final
{
public:
    // Any thread. The device with this id gets a Connect event with `code`
    // on the GUI thread, after every report queued before this one; a device
    // that is gone (or on its way out) by then gets nothing.
    static void post(quint64 deviceId, int code);
    // GUI thread, at most this many reports per turn of its event loop.
    static constexpr int kPerTurn = 256;
};
