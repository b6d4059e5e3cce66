#pragma once
// The one QNetworkAccessManager of the Qt network road. It lives on the GUI
// thread and is created on first use there; it is never deleted.
#include <functional>

class QNetworkAccessManager;

namespace DeviceNetworkAccess {
QNetworkAccessManager* manager();

// Requests started in one GUI event-loop turn; more wait for the next turns.
constexpr int kStartsPerTurn = 32;
// Runs `send` (which starts one request) now, or in a later turn once
// kStartsPerTurn started in this one: a batch of a thousand devices would
// otherwise set up a thousand connections in one turn and freeze the window.
// GUI thread only; queued sends run in the order given.
void start(std::function<void()> send);
}
