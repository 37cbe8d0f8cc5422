#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QPushButton;
class QTimer;
class QToolButton;
class SecurityCodeFlow;
struct OperationResult;

// The send button(s) of a verification code: enabled only when more than
// 60 seconds passed since the account's last request ("sendcodetime"),
// counting down the seconds after a request.
class VerificationCountdown : public QObject
{
    Q_OBJECT

public:
    static constexpr int ResendSeconds = 60;

    explicit VerificationCountdown(const QList<QPushButton *> &buttons, QObject *parent = nullptr);

    // The state on opening: send text and enabled, or the try-again-later
    // text and disabled.
    void setUp(const QString &address);
    // A request went out: counts down.
    void started();
    // The service named its own wait: the button counts that down instead,
    // so it agrees with the words of the refusal.
    void waitFor(int seconds);
    // The request's answer, on the page whose tip is `tip`: a sent code
    // clears an earlier refusal; a limit of the service is counted down.
    void requestAnswered(const SecurityCodeFlow &flow, const OperationResult &result, QToolButton *tip);
    // One second passed.
    void tick();

    bool isCounting() const;
    int secondsLeft() const { return m_countdown; }
    QTimer *timer() const { return m_timer; }

private:
    void setButtons(bool enabled, const QString &text);

    QList<QPointer<QPushButton>> m_buttons;
    QTimer *m_timer = nullptr;
    int m_countdown = ResendSeconds;
};
