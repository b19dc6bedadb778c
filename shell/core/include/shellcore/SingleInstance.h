// Keeps the program to one instance per user: a lock file in the user's runtime folder, and a
// local server "Ocuvane" through which a second instance asks the first to show its window.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(const QString& name = QStringLiteral("Ocuvane"));
    ~SingleInstance() override;

    // True for the first instance, which keeps the lock and listens from now on. False when
    // another instance runs; it has then been asked to raise its window.
    bool Claim();
    // The window a second instance brings to the front.
    void SetWindow(QWidget* window) { m_window = window; }

  private:
    void onConnection();

    QString m_strName;
    std::unique_ptr<QLockFile> m_pLock;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};
