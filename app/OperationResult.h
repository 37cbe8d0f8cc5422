#pragma once

#include <QMetaType>
#include <QString>

// The one outcome form of core operations that can fail (account setup, the
// login test, POP3, SMTP, service requests): a code callers can branch on and
// a message for people that names the operation and quotes what the peer
// said, e.g. `POP3 connect to pop.example.com:110: "-ERR [AUTH] failed"`.
// The message is for logs and the command line; windows pick their
// catalogue text by the code.
struct OperationResult
{
    enum Code {
        Ok = 0,
        InvalidInput,      // bad address, host, port or argument
        AlreadyExists,     // the account is listed already
        NotFound,          // no such account, mail or key
        StorageFailed,     // a file or database write failed
        CannotConnect,     // no connection (refused, unreachable, timed out)
        CertificateFailed, // the server's certificate could not be verified
        TlsRequired,       // TLS was required and the server did not offer it
        LoginFailed,       // the server refused the credentials
        PeerRefused,       // the server refused a command or request
        ProtocolError,     // a reply that could not be understood
        TimedOut,          // the peer stopped answering
        Cancelled,         // stopped on request
        Busy,              // refused: the same object is still waiting on a peer
        RateLimited,       // the peer refused for now: too many tries, wait and retry
        TooLarge,          // a message or reply beyond the size the client takes
    };

    Code code = Ok;
    QString message;

    bool ok() const { return code == Ok; }
    explicit operator bool() const { return ok(); }

    static OperationResult success() { return {}; }
    // `operation` names what was tried ("SMTP login to smtp.example.com:465"),
    // `detail` what went wrong; the peer's own words belong in it, quoted.
    static OperationResult failure(Code code, const QString &operation, const QString &detail)
    {
        return {code, detail.isEmpty() ? operation : operation + QStringLiteral(": ") + detail};
    }
    // The peer's reply as it stands, in double quotes, for `detail`.
    static QString quoted(const QString &peerText)
    {
        return QLatin1Char('"') + peerText.trimmed() + QLatin1Char('"');
    }
};

Q_DECLARE_METATYPE(OperationResult)
