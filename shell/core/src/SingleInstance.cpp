/*
 * Lets one process per name run: a lock file decides who is first, and a local socket carries the
 * later one's request to raise the window. Claim comes first, then SetWindow; connections are
 * served by the event loop.
 */
#include "shellcore/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include "debugtrace/debugtrace.h"

namespace {

constexpr int kAskTimeoutMs = 1000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");

}  // namespace

SingleInstance::SingleInstance(const QString& name) : m_strName(name) {
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() = default;

// The lock alone decides the result. A first instance that cannot listen still returns true, and a
// second one returns false even if nobody answers.
bool SingleInstance::Claim() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    m_pLock = std::make_unique<QLockFile>(QDir(folder).filePath(m_strName + ".lock"));
    m_pLock->setStaleLockTime(0);  // a lock whose process is gone is stale at once
    if (!m_pLock->tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(m_strName);
        // Connecting and writing wait up to a second each, so a refused start ends within about
        // two.
        if (socket.waitForConnected(kAskTimeoutMs)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(kAskTimeoutMs);
            socket.disconnectFromServer();
        }
        m_pLock.reset();
        return false;
    }
    // Holding the lock, any server socket left behind belongs to a crashed instance.
    QLocalServer::removeServer(m_strName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_strName))
        debugTrace("Cannot listen for a second instance");
    return true;
}

void SingleInstance::onConnection() {
    // One signal may stand for several waiting connections.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->readAll().contains("raise"))
                return;
            debugTrace("Second instance: raising the main window");
            // A request that comes before SetWindow is dropped.
            if (m_window == nullptr)
                return;
            m_window->showNormal();
            m_window->raise();
            m_window->activateWindow();
        });
    }
}
