#pragma once

#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

// The periodic receive trigger of one account: waits the first delay once,
// then asks for a retrieval every period until it is stopped. It only
// emits; the retrieval itself starts on the receiver's thread.
//
// The waits end at once on stop(), which the destructor calls and joins, so
// an owner or the program can go at any moment.
class ThreadAuto : public QThread
{
    Q_OBJECT

public:
    // A period below one minute (a missing or broken "interval") is taken as
    // one minute, so a bad setting cannot turn the trigger into a busy loop.
    ThreadAuto(const QString &address, int periodMinutes, int firstDelaySeconds, QObject *parent = nullptr);
    ThreadAuto(const QString &address, std::chrono::milliseconds period, std::chrono::milliseconds firstDelay,
               QObject *parent = nullptr);
    ~ThreadAuto() override;

    QString address() const { return m_address; }
    std::chrono::milliseconds period() const { return m_period; }
    std::chrono::milliseconds firstDelay() const { return m_firstDelay; }

    void stop();

Q_SIGNALS:
    void signalGetDataFromServer(QString address);

protected:
    void run() override;

private:
    // False when stopped during the wait.
    bool sleepFor(std::chrono::milliseconds span);

    QString m_address;
    std::chrono::milliseconds m_period;
    std::chrono::milliseconds m_firstDelay;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};
