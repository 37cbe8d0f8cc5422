// Decoder alone: parses and decodes every corpus message N times, the way a
// receive worker does (one message object per run, attachments saved into a
// throw-away "Download" folder), and prints mails per second for each of R
// repetitions so the noise shows.
//
//   decode_bench [-n ROUNDS] [-r REPETITIONS] [CORPUS_DIR]

#include "accounts/MailRecordTable.h"
#include "component/ComponentMessage.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// Holds one corpus message: the file name goes into each record's mailid, the raw bytes go to
// ParseMessage, and the same bytes read as UTF-8 go to the decoder.
struct Sample
{
    QString file;
    QByteArray raw;
    QString text;
};

// Installed as the Qt message handler so the decoder's log output neither costs time in the runs
// nor mixes with the printed figures.
void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

// Returns the elapsed seconds and sets *mails to the number of decodes. Each sample is decoded
// once per worker kind per round, so 40 rounds of 25 samples give 40 × 25 × 2 = 2000 mails.
double runOnce(const QList<Sample> &samples, int rounds, int repetition, qint64 *mails)
{
    // There is one message object per kind, reused for every sample and round, so each
    // ParseMessage starts on an object that has already held a message.
    ComponentMessage ssl;
    ComponentMessage component;
    QElapsedTimer timer;
    timer.start();
    *mails = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Sample &s : samples) {
            for (const ReceiveWorkerKind kind : {ReceiveWorkerKind::ThreadSSL, ReceiveWorkerKind::ThreadReceive}) {
                ComponentMessage &message = kind == ReceiveWorkerKind::ThreadSSL ? ssl : component;
                ReceivedMailRecord record;
                record.reset();
                // The mailid joins repetition, round, kind and file, so no two decodes share one;
                // the warm-up passes -1 as its repetition.
                record.mailid = QStringLiteral("%1-%2-%3-%4").arg(repetition).arg(round).arg(int(kind)).arg(s.file);
                // Only the SSL kind gets a size text before decoding.
                if (kind == ReceiveWorkerKind::ThreadSSL)
                    record.size = MailRecordTable::formatSizeText(QString::number(s.raw.size()));
                message.setCharset(QStringLiteral("utf-8"));
                message.setEncoding(QStringLiteral("base64"));
                message.setContentTransferEncoding(QStringLiteral("base64"));
                message.setISOEncodeHeaders(true);
                message.ParseMessage(s.raw);
                ReceivedMessageDecoder::decodeReceivedMessage(message, s.text, record, kind);
                ++*mails;
            }
        }
    }
    // This is wall time for parsing and decoding together, measured from the start of the first
    // round.
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 40;
    int repetitions = 5;
    QString corpus = QStringLiteral(DECODE_BENCH_CORPUS_DIR);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // -n and -r each take the next argument. A trailing flag with no value, like any other
        // argument, is taken as the corpus folder, and the last such argument wins.
        if (args.at(i) == QLatin1String("-n") && i + 1 < args.size())
            rounds = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("-r") && i + 1 < args.size())
            repetitions = args.at(++i).toInt();
        else
            corpus = args.at(i);
    }

    QList<Sample> samples;
    const QDir dir(corpus);
    // Only *.eml files are read, in name order; files that cannot be opened are skipped.
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Sample s{name, f.readAll(), QString()};
        s.text = QString::fromUtf8(s.raw);
        samples.append(s);
    }
    if (samples.isEmpty() || rounds <= 0 || repetitions <= 0) {
        std::fprintf(stderr, "no corpus messages in %s\n", qPrintable(corpus));
        return 1;
    }

    // Attachments land in "Download" of the working folder.
    QTemporaryDir work;
    // Attachments are written relative to the current folder, so the run moves into a temporary
    // folder that is removed when work goes out of scope.
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "cannot use a temporary folder\n");
        return 1;
    }
    qInstallMessageHandler(quiet);

    QList<double> rates;
    qint64 mails = 0;
    // The warm-up's time is thrown away, and each later run overwrites mails.
    runOnce(samples, 1, -1, &mails); // warm-up: codecs, GMime tables, first allocations
    for (int r = 0; r < repetitions; ++r) {
        const double seconds = runOnce(samples, rounds, r, &mails);
        rates.append(double(mails) / seconds);
        std::printf("run %d: %lld mails in %.3f s = %.0f mails/s\n", r + 1, static_cast<long long>(mails), seconds,
                    rates.last());
    }
    // After sorting, the median is the element at size/2. Five runs give index 2, the middle one;
    // with an even count it is the upper of the two middle values.
    std::sort(rates.begin(), rates.end());
    std::printf("%lld messages x 2 ways x %d rounds; mails/s min %.0f median %.0f max %.0f\n",
                static_cast<long long>(samples.size()), rounds, rates.first(), rates.at(rates.size() / 2),
                rates.last());
    return 0;
}
