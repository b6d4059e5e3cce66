#pragma once
// The simulator of a benchmark: its devices on a free 127.<block>.0.0/16 of
// this process, the group address its devices answer a search on.
#include "tests/support/LoopbackNamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

#include <json/json.h>

#include <unistd.h>

#include <algorithm>
#include <map>

namespace bench {

// Call first, before any thread starts: enters a loopback-only network
// namespace (so nothing the benchmark does can leave it) and makes the
// offscreen platform the default. Returns why no namespace could be entered
// (empty: it was), after printing it with what that means for the run.
inline std::string enterBenchProcess(const char* withoutNamespace = "loopback addresses only")
{
    const std::string why = testutil::enterLoopbackNamespace();
    if (!why.empty())
        std::printf("# no loopback-only namespace (%s): %s\n", why.c_str(), withoutNamespace);
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return why;
}

struct Simulator
{
    QProcess process;
    QString group;
    int controlPort = 0; // the control channel on 127.0.0.1

    bool start(int count, const QStringList& extraArgs = {})
    {
        const QString exe = qEnvironmentVariable("KT_BINARY_DIR", QStringLiteral(KT_BINARY_DIR)) + "/simdevice/simdevice";
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int block = 20 + int((::getpid() + 53 * attempt + 11) % 200);
            process.start(exe, QStringList{"--count", QString::number(count), "--first-address",
                                           QStringLiteral("127.%1.1.2").arg(block)}
                                   + extraArgs);
            QByteArray out;
            QElapsedTimer waited;
            waited.start();
            while (!out.contains("SIMDEVICE READY") && process.state() != QProcess::NotRunning
                   && waited.elapsed() < 120000) {
                process.waitForReadyRead(500);
                out += process.readAllStandardOutput();
            }
            if (out.contains("SIMDEVICE READY") && !out.contains("unbound")) {
                group = QStringLiteral("127.%1.0.1").arg(block);
                const int at = out.indexOf("control=");
                controlPort = at < 0 ? 0 : out.mid(at + 8, 6).split(' ').first().trimmed().toInt();
                return true;
            }
            process.kill();
            process.waitForFinished(5000);
        }
        return false;
    }
    // Every device's state from the control channel (an array; empty on failure).
    Json::Value devices() const
    {
        QTcpSocket control;
        control.connectToHost(QStringLiteral("127.0.0.1"), quint16(controlPort));
        QByteArray answer;
        if (control.waitForConnected(5000)) {
            control.write("GET /devices HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            while (control.state() == QAbstractSocket::ConnectedState && control.waitForReadyRead(60000))
                answer += control.readAll();
            answer += control.readAll();
        }
        const int bodyAt = answer.indexOf("\r\n\r\n");
        Json::Value list;
        if (bodyAt < 0 || !Json::Reader().parse(answer.mid(bodyAt + 4).toStdString(), list))
            return Json::Value(Json::arrayValue);
        return list.isArray() ? list : list["devices"];
    }

    // Changes one device's state through the control channel (a JSON patch).
    bool patch(const QString& ip, const QByteArray& json) const
    {
        QTcpSocket control;
        control.connectToHost(QStringLiteral("127.0.0.1"), quint16(controlPort));
        if (!control.waitForConnected(5000))
            return false;
        control.write("POST /device/" + ip.toLatin1() + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
                      + "\r\n\r\n" + json);
        QByteArray answer;
        while (control.state() == QAbstractSocket::ConnectedState && control.waitForReadyRead(10000))
            answer += control.readAll();
        answer += control.readAll();
        return answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.0 200");
    }

    ~Simulator()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }

    // CPU time (ns) of each of the simulator's threads, by thread id.
    std::map<int, long long> threadCpu() const
    {
        std::map<int, long long> out;
        const QString dir = QStringLiteral("/proc/%1/task").arg(process.processId());
        for (const QString& tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(dir + "/" + tid + "/schedstat");
            if (f.open(QIODevice::ReadOnly))
                out[tid.toInt()] = f.readAll().split(' ').value(0).toLongLong();
        }
        return out;
    }
};

// The busiest simulator thread's CPU time between two snapshots, in ms: no run
// against this simulator can take less wall time than that.
inline double busiestThreadMs(const std::map<int, long long>& before, const std::map<int, long long>& after)
{
    long long most = 0;
    for (const auto& [tid, ns] : after) {
        const auto it = before.find(tid);
        most = std::max(most, ns - (it == before.end() ? 0 : it->second));
    }
    return double(most) / 1e6;
}

} // namespace bench
