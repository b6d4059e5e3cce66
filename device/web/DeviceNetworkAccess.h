#pragma once
// The Qt network road's managers: a fixed set of network threads, each with
// its own QNetworkAccessManager (DeviceNetworkThread), so the HTTP work and
// the replies' signals never run on the GUI thread. The GUI thread hands each
// request over and gets each answer back as a WebReply, both in paced turns.
#include "device/web/WebReply.h"

#include <functional>

class QByteArray;
class QNetworkRequest;

namespace DeviceNetworkAccess {

// Network threads: fixed, whatever the number of devices.
constexpr int kThreads = 4;
// Requests handed to the network threads in one GUI event-loop turn; more
// wait for the next turns.
constexpr int kStartsPerTurn = 32;
// Answers run on the GUI thread in one turn: a burst of replies from the
// network threads is spread over turns, as the starts are.
constexpr int kFinishesPerTurn = 32;

// A request's whole-request deadline unless the caller gives one: as long as
// the libcurl road allows a request. Qt's transfer time-out fires only when
// nothing arrives; this one also ends a reply that trickles in.
constexpr int kRequestDeadlineMs = 60000;

using Finish = std::function<void(const WebReply& reply)>;

// GUI thread only. POSTs `body` on the network thread chosen by the URL's
// host (a device's requests share one manager and its kept-alive
// connections) and runs `finish` on the GUI thread once the reply is
// complete. `finish` stays on the GUI thread: it may hold a device, the
// network thread gets the request and the body only. Requests start in the
// order given. A reply not whole `deadlineMs` after it was sent is aborted
// (WebReply::deadlinePassed). At application exit the network threads end;
// answers still outstanding are dropped.
void post(const QNetworkRequest& request, const QByteArray& body, Finish finish,
          int deadlineMs = kRequestDeadlineMs);

}
