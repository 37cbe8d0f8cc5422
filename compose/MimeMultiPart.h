#pragma once

#include "compose/MimePart.h"

#include <QList>

// A multipart node. It holds plain references to its parts and releases none
// of them; whoever builds the message keeps them alive until it is sent.
class MimeMultiPart : public MimePart
{
    Q_OBJECT

public:
    enum MultiPartKind { Mixed = 0, Digest = 1, Alternative = 2, Related = 3,
                         Report = 4, Signed = 5, Encrypted = 6 };
    Q_ENUM(MultiPartKind)

    explicit MimeMultiPart(MultiPartKind kind = Related, QObject *parent = nullptr);
    ~MimeMultiPart() override;

    void addPart(MimePart *part);
    const QList<MimePart *> &parts() const { return m_parts; }
    MultiPartKind kind() const { return m_kind; }

    // Renders every part afresh, each after its delimiter line.
    void render() override;

    // The boundary is the MD5 of one pseudo-random byte drawn from a
    // per-thread generator; the compose window seeds it when it opens.
    // Unseeded threads start from a random seed.
    static void seedBoundaryGenerator(quint32 seed);
    static QString boundaryFor(quint8 byte);

private:
    QList<MimePart *> m_parts;
    MultiPartKind m_kind;
};
