// The logger publishing to a real broker: Debian's mosquitto started by the test on 127.0.0.1
// with a free port and a configuration of its own, the logger as the demo program runs it,
// and a subscriber of the test's own (mosquitto_sub). Outages are real: the broker stopped and
// started, the logger killed.

#include "common/LocalBroker.h"
#include "headless/Headless.h"
#include "output/DataFiles.h"
#include "proof/SigningKey.h"
#include "proof/Trail.h"
#include "recording/MeasurementTable.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <set>
#include <sys/mount.h>

namespace {

struct Message
{
    bool retained;
    QString topic;
    QByteArray payload;
};

// mosquitto_sub printing "retained topic payload" a line.
struct Subscriber
{
    QProcess process;
    QByteArray buffer;
    QList<Message> messages;

    void start(int port, const QStringList &topics, const QStringList &extra = {})
    {
        QStringList args{"-h", "127.0.0.1", "-p", QString::number(port),
                         "-q", "1",         "-F", "%r %t %p"};
        for (const QString &t : topics)
            args << "-t" << t;
        // Line by line into the pipe, not a block at a time.
        process.start("stdbuf", QStringList{"-oL", "mosquitto_sub"} + args + extra);
        process.waitForStarted();
    }
    void read()
    {
        buffer += process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            const qsizetype a = line.indexOf(' '), b = line.indexOf(' ', a + 1);
            messages.append({line.left(a) == "1", QString::fromUtf8(line.mid(a + 1, b - a - 1)),
                             b < 0 ? QByteArray() : line.mid(b + 1)});
        }
    }
    QList<Message> on(const QString &topic)
    {
        read();
        QList<Message> out;
        for (const Message &m : messages)
            if (m.topic == topic)
                out << m;
        return out;
    }
    bool waitFor(const QString &topic, int count, int ms = 20000)
    {
        for (QElapsedTimer t; !t.isValid() || t.elapsed() < ms;) {
            if (!t.isValid())
                t.start();
            if (on(topic).size() >= count)
                return true;
            process.waitForReadyRead(100);
        }
        return on(topic).size() >= count;
    }
    ~Subscriber()
    {
        process.kill();
        process.waitForFinished();
    }
};

// The rows of a data file: No, Time, Value, Unit.
QList<QStringList> fileRows(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QList<QStringList> rows;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 3; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rows << QString::fromUtf8(lines[i].trimmed()).split('\t');
    return rows;
}

// The readings' JSON, duplicates (the same seq again after a reconnect) dropped; fails when a
// seq comes back out of order.
QList<QJsonObject> readings(const QList<Message> &messages, bool *inOrder)
{
    QList<QJsonObject> out;
    qint64 last = 0;
    *inOrder = true;
    for (const Message &m : messages) {
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        const qint64 seq = o.value("seq").toInteger();
        if (seq <= last) {
            // A duplicate is the one just before, again: at least once, never reordered.
            *inOrder = *inOrder && seq >= out.first().value("seq").toInteger();
            continue;
        }
        *inOrder = *inOrder && seq == last + 1;
        last = seq;
        out << o;
    }
    return out;
}

} // namespace

class tst_Mqtt : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();

    QProcess *logger(const QStringList &args, QObject *parent)
    {
        auto *p = new QProcess(parent);
        p->setProcessEnvironment(m_env);
        p->start(TX9_DEMO, QStringList{"--headless", "--interval", "0", "-q"} + args);
        p->waitForStarted();
        return p;
    }
    static int finished(QProcess *p, QString *err = nullptr, int ms = 60000)
    {
        if (!p->waitForFinished(ms))
            return -1;
        if (err)
            *err = QString::fromUtf8(p->readAllStandardError());
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_env.insert("XDG_STATE_HOME", m_dir.filePath("state"));
        if (!QFile::exists("/usr/sbin/mosquitto"))
            QFAIL("mosquitto is not installed (scripts/deps.sh installs it)");
    }

    // Readings equal the data file's rows; numbers go on across runs; the retained status,
    // state and discovery; Home Assistant's restart; the influx lines; the will.
    void readingsStatusDiscoveryAndWill()
    {
        LocalBroker broker(m_dir.filePath("b1"));
        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"lab/#", "ha/#"});
        QTest::qWait(300);
        const QString file = m_dir.filePath("first.txt");
        QObject owner;
        const QStringList common{"--mqtt",       broker.url(), "--mqtt-id",        "lab-1",
                                 "--mqtt-topic", "lab/one",    "--ha-discovery=ha"};
        QCOMPARE(finished(logger(common + QStringList{"--limit", "12", "-o", file}, &owner)), 0);
        QVERIFY(sub.waitFor("lab/one/reading", 12));
        bool inOrder = false;
        const QList<QJsonObject> json = readings(sub.on("lab/one/reading"), &inOrder);
        QVERIFY(inOrder);
        const QList<QStringList> rows = fileRows(file);
        QCOMPARE(rows.size(), 12);
        QCOMPARE(json.size(), 12);
        for (int i = 0; i < 12; ++i) {
            const QJsonObject &o = json[i];
            QCOMPARE(o.value("seq").toInteger(), i + 1);
            QCOMPARE(QString::number(o.value("no").toInt()), rows[i][0]);
            const QDateTime t =
                QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
            QVERIFY(t.isValid());
            QVERIFY(QRegularExpression(R"(\.\d{3}[+-]\d\d:\d\d$)")
                        .match(o.value("time").toString())
                        .hasMatch());
            QCOMPARE(t.toLocalTime().toString("HH:mm:ss"), rows[i][1]);
            QCOMPARE(o.value("value").toDouble(), rows[i][2].trimmed().toDouble());
            QCOMPARE(o.value("display").toString(), rows[i][2].trimmed());
            QCOMPARE(o.value("unit").toString(), rows[i][3] == "#" ? "\u00B0C" : "\u00B0F");
            QCOMPARE(o.value("mode").toString(), "live");
            QCOMPARE(o.value("id").toString(), "lab-1");
        }
        QVERIFY(sub.waitFor("lab/one/status", 2));
        QCOMPARE(sub.on("lab/one/status").last().payload, "offline"); // the clean stop

        // The second run goes on with the numbers, in the line protocol; Home Assistant
        // coming back is sent the config again.
        QProcess *second =
            logger(common + QStringList{"--duration", "6", "--mqtt-format", "influx"}, &owner);
        const qint64 start = QDateTime::currentMSecsSinceEpoch() * 1000000LL;
        QVERIFY(sub.waitFor("lab/one/reading", 14));
        const qsizetype configs = sub.on("ha/sensor/lab-1/temperature/config").size();
        QProcess::execute("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(broker.port),
                                            "-t", "ha/status", "-m", "online"});
        QVERIFY(sub.waitFor("ha/sensor/lab-1/temperature/config", int(configs) + 1));
        QCOMPARE(finished(second), 0);
        QVERIFY(sub.waitFor("lab/one/status", 4)); // online and offline again
        const QRegularExpression line(
            R"(^tx9,id=lab-1,unit=(C|F) value=(-?\d+(\.\d+)?),no=(\d+)i,seq=(\d+)i (\d{19})$)");
        QList<Message> influx = sub.on("lab/one/reading").mid(12);
        QVERIFY2(influx.size() > 5, qPrintable(QString::number(influx.size())));
        qint64 seq = 12;
        const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000000LL;
        for (const Message &m : influx) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(m.payload));
            QVERIFY2(match.hasMatch(), m.payload.constData());
            QCOMPARE(match.captured(5).toLongLong(), ++seq);
            const qint64 ns = match.captured(6).toLongLong();
            QVERIFY(ns > start && ns < now);
        }
        // What a dashboard sees at once: everything retained.
        Subscriber late;
        late.start(broker.port, {"lab/one/status", "lab/one/state", "ha/#"});
        QVERIFY(late.waitFor("lab/one/state", 1));
        QVERIFY(late.waitFor("lab/one/status", 1));
        QVERIFY(late.waitFor("ha/sensor/lab-1/temperature/config", 1));
        QVERIFY(late.on("lab/one/state")[0].retained);
        QCOMPARE(QJsonDocument::fromJson(late.on("lab/one/state")[0].payload)
                     .object()
                     .value("seq")
                     .toInteger(),
                 seq);
        QCOMPARE(late.on("lab/one/status")[0].payload, "offline");
        const Message config = late.on("ha/sensor/lab-1/temperature/config")[0];
        QVERIFY(config.retained);
        const QJsonObject c = QJsonDocument::fromJson(config.payload).object();
        QCOMPARE(c.value("state_topic").toString(), "lab/one/state");
        QCOMPARE(c.value("availability_topic").toString(), "lab/one/status");
        QCOMPARE(c.value("device_class").toString(), "temperature");
        QCOMPARE(c.value("state_class").toString(), "measurement");
        QCOMPARE(c.value("unit_of_measurement").toString(), "\u00B0C");
        QCOMPARE(c.value("value_template").toString(), "{{ value_json.value }}");
        QVERIFY(!c.value("unique_id").toString().isEmpty());
        QVERIFY(!c.value("name").toString().isEmpty());
        const QJsonObject device = c.value("device").toObject();
        for (const char *key : {"identifiers", "name", "model", "manufacturer", "sw_version"})
            QVERIFY2(device.contains(key), key);
        QCOMPARE(device.value("sw_version").toString(), QStringLiteral(TX9_VERSION));

        // Killed while connected: the broker gives the will.
        QProcess *killed = logger(common, &owner);
        const qsizetype before = sub.on("lab/one/status").size();
        QVERIFY(sub.waitFor("lab/one/status", int(before) + 1));
        QCOMPARE(sub.on("lab/one/status").last().payload, "online");
        ::kill(pid_t(killed->processId()), SIGKILL);
        killed->waitForFinished();
        QVERIFY(sub.waitFor("lab/one/status", int(before) + 2));
        QCOMPARE(sub.on("lab/one/status").last().payload, "offline");
    }

    // Topics that no broker would take are refused before anything starts.
    void topicsRefusedAtStart()
    {
        const QList<std::pair<QStringList, QString>> cases{
            {{"--mqtt-topic", QString("a") + QChar(1) + "b"}, "control character"},
            {{"--mqtt-topic", QString(70000, 'x')}, "65,535 bytes"},
            {{"--mqtt-topic", "lab/+/one"}, "'+'"},
            {{"--ha-discovery=ha/+"}, "--ha-discovery 'ha/+'"},
            {{"--ha-discovery=ha/#"}, "'#'"},
            {{"--mqtt-topic", "$SYS/tx9"}, "beginning with '$' are the broker's own"},
        };
        for (const auto &[args, said] : cases) {
            QProcess p;
            p.start(TX9_DEMO, QStringList{"--headless", "--mqtt", "mqtt://127.0.0.1:1"} + args);
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), int(Headless::Usage));
            QVERIFY2(p.readAllStandardError().contains(said.toUtf8()), qPrintable(said));
        }
        // Bytes that are not UTF-8, as the command line gives them, for both faces.
        for (const char *face : {"--headless", "--connect"}) {
            QProcess p;
            p.start("/bin/sh", {"-c",
                                QString("exec \"$0\" %1 --mqtt mqtt://127.0.0.1:1 "
                                        "--mqtt-topic \"$(printf 'lab/\\377')\"")
                                    .arg(face),
                                TX9_DEMO});
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), int(Headless::Usage));
            QVERIFY(p.readAllStandardError().contains("not valid UTF-8"));
        }
    }

    // The end of a run says what is on disk and what could not be kept: an outbox on a full
    // disk (status 6), and one whose folder was deleted while running (made again). What is
    // on disk reaches the broker with the next run, and no number is given twice.
    void outboxTruthAtTheEnd_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("full disk") << true;
        QTest::newRow("folder deleted") << false;
    }
    void outboxTruthAtTheEnd()
    {
        QFETCH(bool, fullDisk);
        const QString tag = fullDisk ? "full" : "gone";
        QProcessEnvironment env = m_env;
        const QString state = m_dir.filePath("state-" + tag);
        env.insert("XDG_STATE_HOME", state);
        const QString box = state + "/tx9-logger/outbox/" + tag;
        QVERIFY(QDir().mkpath(box));
        struct Unmount
        {
            QString at;
            ~Unmount()
            {
                if (!at.isEmpty())
                    ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
            }
        } unmount;
        const QString filler = box + "/filler";
        if (fullDisk) {
            if (::mount("tmpfs", QFile::encodeName(box).constData(), "tmpfs", 0, "size=64k") != 0)
                QSKIP("cannot mount a tmpfs here: the full-disk case needs root");
            unmount.at = box;
            QFile f(filler);
            QVERIFY(f.open(QIODevice::WriteOnly));
            while (f.write(QByteArray(4096, 'f')) == 4096 && f.flush()) {
            }
            f.close();
            QVERIFY(f.resize(f.size() - 2 * 4096)); // the record of acks, a dozen messages
        }
        LocalBroker broker(m_dir.filePath("b-" + tag));
        const QStringList common{"--mqtt", broker.url(), "--mqtt-id", tag, "--mqtt-topic", tag};
        const QString file = m_dir.filePath(tag + ".txt");
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(TX9_DEMO,
                  QStringList{"--headless", "--interval", "0", "-q", "-o", file} + common);
        QTest::qWait(fullDisk ? 16000 : 4000);
        if (!fullDisk) {
            QVERIFY(QDir(box).removeRecursively());
            QTest::qWait(4000);
        }
        run.terminate();
        QVERIFY(run.waitForFinished(20000));
        const QString err = QString::fromUtf8(run.readAllStandardError());
        const int rows = int(fileRows(file).size());
        const QRegularExpressionMatch kept =
            QRegularExpression(R"((\d+) MQTT messages wait in the outbox)").match(err);
        const QRegularExpressionMatch lost =
            QRegularExpression(
                R"((\d+) MQTT messages could not be kept in the outbox .*\(No space left on device\).*their readings are in )")
                .match(err);
        QVERIFY2(kept.hasMatch(), qPrintable(err));
        if (fullDisk) {
            QVERIFY2(run.exitCode() == int(Headless::WriteFailed), qPrintable(err));
            QVERIFY2(lost.hasMatch(), qPrintable(err));
            QVERIFY(err.contains(file));
            QVERIFY(lost.captured(1).toInt() > 0 && kept.captured(1).toInt() > 0);
            // Each reading, and the file's seal at most once a second besides.
            const int messages = kept.captured(1).toInt() + lost.captured(1).toInt();
            QVERIFY2(messages >= rows && messages <= 2 * rows + 2, qPrintable(err));
            QFile::remove(filler);
        } else {
            QCOMPARE(run.exitCode(), int(Headless::Ok));
            QVERIFY2(err.contains("is made again"), qPrintable(err));
            QVERIFY2(kept.captured(1).toInt() >= rows, qPrintable(err));
        }
        const int onDisk = kept.captured(1).toInt();

        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {tag + "/reading"});
        QTest::qWait(300);
        QProcess next;
        next.setProcessEnvironment(env);
        next.start(TX9_DEMO,
                   QStringList{"--headless", "--interval", "0", "-q", "--limit", "3"} + common);
        QVERIFY(next.waitForFinished(60000));
        QCOMPARE(next.exitCode(), 0);
        // The readings that were on disk (every one when none was lost), in order, and the
        // new ones above every number given.
        QVERIFY(sub.waitFor(tag + "/reading", (fullDisk ? 1 : rows) + 3));
        QTest::qWait(500);
        std::set<qint64> seqs;
        for (const Message &m : sub.on(tag + "/reading"))
            seqs.insert(QJsonDocument::fromJson(m.payload).object().value("seq").toInteger());
        const int readingsKept = int(seqs.size()) - 3;
        QVERIFY(readingsKept >= 1 && readingsKept <= qMin(onDisk, rows));
        if (!fullDisk)
            QCOMPARE(readingsKept, rows);
        QCOMPARE(*seqs.begin(), 1);
        QCOMPARE(*std::next(seqs.begin(), readingsKept - 1), readingsKept);
        QCOMPARE(*std::next(seqs.begin(), readingsKept), rows + 1);
    }

    // Two machines with the same --mqtt-id (two state folders): the second says so within
    // seconds, publishes nothing, does not fight over the connection, and ends with 7.
    void twoLoggersOneId()
    {
        LocalBroker broker(m_dir.filePath("b6"));
        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"twin/reading"});
        QTest::qWait(300);
        const QStringList common{"--headless", "--interval", "0",    "-q",           "--mqtt",
                                 broker.url(), "--mqtt-id",  "twin", "--mqtt-topic", "twin"};
        QProcess first, second;
        QProcessEnvironment env = m_env;
        env.insert("XDG_STATE_HOME", m_dir.filePath("state-twin-a"));
        first.setProcessEnvironment(env);
        first.start(TX9_DEMO, common + QStringList{"--duration", "40"});
        QVERIFY(sub.waitFor("twin/reading", 3));
        env.insert("XDG_STATE_HOME", m_dir.filePath("state-twin-b"));
        second.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        second.start(TX9_DEMO, common + QStringList{"--duration", "120"});
        QByteArray secondErr;
        for (int i = 0; i < 50 && !secondErr.contains("another logger is using the id twin"); ++i) {
            second.waitForReadyRead(100);
            secondErr += second.readAllStandardError();
        }
        QVERIFY2(secondErr.contains("another logger is using the id twin"), secondErr.constData());
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), int(Headless::MqttRefused));
        secondErr += second.readAllStandardError();
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        const QByteArray firstErr = first.readAllStandardError();
        // No storm: the first was put off the broker once a takeover, no more.
        QVERIFY2(firstErr.count("lost the connection") <= 4, firstErr.constData());
        // Every reading the broker got is the first logger's: no number names two readings.
        QMap<qint64, QByteArray> bySeq;
        for (const Message &m : sub.on("twin/reading")) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            const qint64 seq = o.value("seq").toInteger();
            QVERIFY(!bySeq.contains(seq) || bySeq[seq] == m.payload);
            bySeq[seq] = m.payload;
        }
        QCOMPARE(bySeq.firstKey(), 1);
        QCOMPARE(bySeq.lastKey(), qint64(bySeq.size()));
    }

    // A broker that closes every connection right after accepting it: the back-off grows
    // (it starts again only after a connection that lasted), and the lines with it.
    void brokerClosingAtOnceIsNotHammered()
    {
        const int port = freePort();
        QProcess fake;
        fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fake.start("python3", {"-c", QString(R"(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", %1)); s.listen(8)
while True:
    c, _ = s.accept(); c.recv(4096); c.sendall(bytes([0x20, 2, 0, 0])); c.close()
    print("connection", flush=True)
)")
                                         .arg(port)});
        QVERIFY(fake.waitForStarted());
        for (int i = 0; i < 100 && !listening(port); ++i)
            QTest::qWait(50);
        QProcess run;
        run.setProcessEnvironment(m_env);
        run.start(TX9_DEMO, {"--headless", "--interval", "0", "-q", "--duration", "14", "--mqtt",
                             QString("mqtt://127.0.0.1:%1").arg(port), "--mqtt-id", "hammer"});
        QVERIFY(run.waitForFinished(30000));
        fake.terminate();
        fake.waitForFinished();
        const int connections = int(fake.readAllStandardOutput().count("connection"));
        const QByteArray err = run.readAllStandardError();
        // 1, 2, 4, 8 s apart: five at the most in 14 s (one a second without the back-off).
        QVERIFY2(connections >= 2 && connections <= 6, qPrintable(QString::number(connections)));
        QVERIFY2(err.count('\n') <= 2 * connections + 4, err.constData());
    }

    // The window takes the same options and publishes what it records.
    void windowPublishesToo()
    {
        LocalBroker broker(m_dir.filePath("b5"));
        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"win/#"});
        QTest::qWait(300);
        QProcess window;
        QProcessEnvironment env = m_env;
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(env);
        window.start(TX9_DEMO, {"--connect", "--mqtt", broker.url(), "--mqtt-id", "win-1",
                                "--mqtt-topic", "win", "--mqtt-format", "influx"});
        QVERIFY(sub.waitFor("win/reading", 3));
        QVERIFY(sub.on("win/reading")[0].payload.startsWith("tx9,id=win-1,unit=C value="));
        QCOMPARE(sub.on("win/status")[0].payload, "online");
        window.kill();
        window.waitForFinished();
        QVERIFY(sub.waitFor("win/status", 2));
        QCOMPARE(sub.on("win/status").last().payload, "offline"); // the will
        // A wrong option stops the window before it opens.
        QCOMPARE(QProcess::execute(TX9_DEMO, {"--mqtt", "http://x"}), int(Headless::Usage));
    }

    // The broker away for ten seconds in the middle of a run: every row arrives, in order.
    void brokerAwayMidRun()
    {
        LocalBroker broker(m_dir.filePath("b2"));
        broker.example = TX9_BROKER_EXAMPLE; // persistence for the subscriber's session
        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"mid/#"}, {"-c", "-i", "test-sub-mid"});
        QTest::qWait(300);
        const QString file = m_dir.filePath("mid.txt");
        QObject owner;
        QString err;
        QProcess *run = logger({"--duration", "20", "-o", file, "--mqtt", broker.url(), "--mqtt-id",
                                "mid-1", "--mqtt-topic", "mid"},
                               &owner);
        QVERIFY(sub.waitFor("mid/reading", 5));
        broker.stop();
        const qsizetype beforeOutage = sub.on("mid/reading").size();
        QTest::qWait(10000);
        QVERIFY(broker.start());
        QCOMPARE(finished(run, &err), 0);
        const int rows = int(fileRows(file).size());
        QVERIFY(rows > 40);
        bool inOrder = false;
        for (int i = 0; i < 200 && readings(sub.on("mid/reading"), &inOrder).size() < rows; ++i)
            sub.process.waitForReadyRead(100);
        const QList<QJsonObject> json = readings(sub.on("mid/reading"), &inOrder);
        QVERIFY(inOrder);
        QCOMPARE(json.size(), rows);
        QCOMPARE(json.last().value("seq").toInteger(), rows);
        QVERIFY2(beforeOutage < rows - 20, "the outage held readings back");
        // Said as it happened (-q keeps only the problems).
        QVERIFY2(err.contains("lost the connection") && err.contains("Connection refused"),
                 qPrintable(err));
    }

    // Killed while the broker is down, started again with the broker back: every row of both
    // runs arrives, oldest first.
    void killedWhileBrokerDown()
    {
        LocalBroker broker(m_dir.filePath("b3"));
        QObject owner;
        const QStringList common{"--mqtt", broker.url(),   "--mqtt-id",
                                 "down-1", "--mqtt-topic", "down"};
        const QString first = m_dir.filePath("down1.txt"), second = m_dir.filePath("down2.txt");
        QProcess *run = logger(common + QStringList{"-o", first}, &owner);
        QTest::qWait(5000);
        ::kill(pid_t(run->processId()), SIGKILL);
        run->waitForFinished();
        const int firstRows = int(fileRows(first).size());
        QVERIFY(firstRows >= 8);

        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"down/#"});
        QTest::qWait(500);
        QString err;
        QCOMPARE(
            finished(logger(common + QStringList{"-o", second, "--duration", "3"}, &owner), &err),
            0);
        const int rows = firstRows + int(fileRows(second).size());
        bool inOrder = false;
        for (int i = 0; i < 200 && readings(sub.on("down/reading"), &inOrder).size() < rows; ++i)
            sub.process.waitForReadyRead(100);
        const QList<QJsonObject> json = readings(sub.on("down/reading"), &inOrder);
        QVERIFY(inOrder);
        // The outbox had each row the moment it was stored; the file may lack the last second.
        QVERIFY2(json.size() >= rows, qPrintable(QString("%1 of %2").arg(json.size()).arg(rows)));
        QCOMPARE(json.first().value("seq").toInteger(), 1);
        const QList<QStringList> firstFile = fileRows(first);
        for (int i = 0; i < firstRows; ++i)
            QCOMPARE(QString::number(json[i].value("no").toInt()), firstFile[i][0]);
    }

    // A headless run whose readings cross --high: the start and end lines, the command's
    // environment, the alarm log beside the data, the alarm topic, the summary, and the data
    // file as CSV under a German locale read back by Python's csv module.
    void alarmsEndToEnd()
    {
        LocalBroker broker(m_dir.filePath("b4"));
        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"al/#"});
        QTest::qWait(300);
        const QString csv = m_dir.filePath("alarms.csv"), env = m_dir.filePath("env.txt");
        const QString summary = m_dir.filePath("summary.txt");
        QObject owner;
        QProcessEnvironment german = m_env;
        german.insert("LANG", "de_DE.UTF-8");
        german.insert("LC_ALL", "de_DE.UTF-8");
        auto *p = new QProcess(&owner);
        p->setProcessEnvironment(german);
        // The simulated meter walks about 23.5 degrees: it crosses 23.6 both ways. The limit is
        // given in °F (74.48 °F is 23.6 °C): the readings in °C are compared after conversion,
        // and every value an alarm gives is in °F.
        p->start(TX9_DEMO,
                 {"--headless",
                  "--interval",
                  "0",
                  "--limit",
                  "40",
                  "-o",
                  csv,
                  "--format",
                  "csv",
                  "--high",
                  "74,48F",
                  "--hysteresis",
                  "0.1",
                  "--summary",
                  summary,
                  "--on-alarm",
                  "env | grep '^TX9_' | sort | tr '\\n' ' ' >> " + env + "; echo >> " + env,
                  "--mqtt",
                  broker.url(),
                  "--mqtt-id",
                  "al-1",
                  "--mqtt-topic",
                  "al"});
        QString err;
        QCOMPARE(finished(p, &err), 0);
        const QStringList starts =
            err.split('\n').filter(QRegularExpression("^Alarm high started at "));
        const QStringList ends =
            err.split('\n').filter(QRegularExpression("^Alarm high ended at "));
        QVERIFY2(!starts.isEmpty() && !ends.isEmpty(), qPrintable(err));
        QVERIFY(starts.size() - ends.size() <= 1 && starts.size() >= ends.size());

        // The log beside the data file: one line an event, as said.
        QFile log(m_dir.filePath("alarms-alarms.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = log.readAll().split('\n');
        lines.removeAll(QByteArray());
        QCOMPARE(lines.size() - 1, starts.size() + ends.size());
        QVERIFY(lines[1].startsWith("start\thigh\t"));
        QVERIFY(lines[1].contains("\t74.48\t"));
        QVERIFY(lines[1].contains("\t\u00B0F\t"));
        QVERIFY2(starts[0].contains(QRegularExpression("7\\d\\.\\d+ \u00B0F is above the limit "
                                                       "74\\.48 \u00B0F")),
                 qPrintable(starts[0]));

        // The command saw each event (it runs on its own: give it a moment).
        QStringList events;
        for (int i = 0; i < 50; ++i) {
            QFile f(env);
            if (f.open(QIODevice::ReadOnly))
                events = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            if (events.size() == lines.size() - 1)
                break;
            QTest::qWait(100);
        }
        QCOMPARE(events.size(), lines.size() - 1);
        QCOMPARE(events.filter("TX9_STATE=start").size(), starts.size());
        for (const QString &e : events) {
            QVERIFY2(e.contains("TX9_ALARM=high") && e.contains("TX9_LIMIT=74.48") &&
                         e.contains("TX9_UNIT=\u00B0F"),
                     qPrintable(e));
            const QRegularExpressionMatch time = QRegularExpression("TX9_TIME=(\\S+)").match(e);
            QVERIFY(QDateTime::fromString(time.captured(1), Qt::ISODateWithMs).isValid());
            QVERIFY(QRegularExpression("TX9_VALUE=7\\d\\.\\d").match(e).hasMatch());
        }

        // The alarm topic: "off" from the start (Home Assistant's Alarm is never unknown, and
        // every key its templates read is there), then each event through the outbox, the
        // last one retained.
        QVERIFY(sub.waitFor("al/alarm", int(lines.size())));
        const QJsonObject off = QJsonDocument::fromJson(sub.on("al/alarm")[0].payload).object();
        QCOMPARE(off.value("state").toString(), "off");
        QCOMPARE(off.value("active").toArray(), QJsonArray());
        for (const char *key : {"alarm", "start", "value", "limit", "unit", "detail", "time"})
            QVERIFY2(off.contains(key), key);
        const QJsonObject first = QJsonDocument::fromJson(sub.on("al/alarm")[1].payload).object();
        QCOMPARE(first.value("alarm").toString(), "high");
        QCOMPARE(first.value("state").toString(), "start");
        QCOMPARE(first.value("limit").toDouble(), 74.48);
        QCOMPARE(first.value("unit").toString(), "\u00B0F");
        Subscriber late;
        late.start(broker.port, {"al/alarm"});
        QVERIFY(late.waitFor("al/alarm", 1));
        QVERIFY(late.on("al/alarm")[0].retained);

        // The summary, as a file and at the end of standard error.
        QFile sum(summary);
        QVERIFY(sum.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(sum.readAll());
        QVERIFY2(text.startsWith("Readings: 40 (40 with a value)\n"), qPrintable(text));
        QVERIFY2(text.contains("Above 74.48 \u00B0F: "), qPrintable(text));
        QVERIFY(text.contains(
            QStringLiteral("Alarms: %1 started, %2 ended").arg(starts.size()).arg(ends.size())));
        QVERIFY(err.contains(text));

        // CSV: every row, times that parse, decimal points although the locale has commas.
        QProcess python;
        python.start("python3", {TX9_READ_CSV, csv});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        const QStringList rows =
            QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 40);
        QVERIFY(rows[0].startsWith("1 "));
        QVERIFY2(
            QRegularExpression(R"(^40 \S+ 2\d\.\d \x{00B0}C 2\d,\d$)").match(rows[39]).hasMatch(),
            qPrintable(rows[39]));
        QList<QJsonObject> readingsJson;
        bool inOrder = false;
        QVERIFY(sub.waitFor("al/reading", 40));
        readingsJson = readings(sub.on("al/reading"), &inOrder);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(rows[i].section(' ', 1, 1), readingsJson[i].value("time").toString());
    }

    // TLS with a CA made here, passwords from a file; a wrong CA and a wrong password are
    // the configuration's fault: status 7 at once, with a clear message.
    void tlsAndPasswords()
    {
        const QString d = m_dir.filePath("tls");
        QDir().mkpath(d);
        auto openssl = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(d);
            p.start("openssl", args);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=test CA", "-keyout", "ca.key", "-out", "ca.crt"}));
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=other CA", "-keyout", "other.key", "-out", "other.crt"}));
        QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                         "-keyout", "server.key", "-out", "server.csr"}));
        QFile ext(d + "/ext.cnf");
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        QVERIFY(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                         "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out",
                         "server.crt"}));
        QCOMPARE(
            QProcess::execute("mosquitto_passwd", {"-c", "-b", d + "/passwd", "logger", "s3cret"}),
            0);
        QFile::setPermissions(d + "/passwd", QFile::ReadOwner | QFile::WriteOwner);

        LocalBroker broker;
        broker.dir = d;
        broker.extra = QStringLiteral("allow_anonymous false\npassword_file %1/passwd\n"
                                      "cafile %1/ca.crt\ncertfile %1/server.crt\n"
                                      "keyfile %1/server.key\n")
                           .arg(d);
        QVERIFY(broker.start());
        auto password = [&](const QByteArray &text) {
            QFile f(d + "/password.txt");
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(text + '\n');
            return f.fileName();
        };
        Subscriber sub;
        sub.start(broker.port, {"tls/#"},
                  {"--cafile", d + "/ca.crt", "-u", "logger", "-P", "s3cret"});
        QTest::qWait(500);
        QObject owner;
        const QStringList common{
            "--mqtt", broker.url("mqtts"), "--mqtt-id", "tls-1", "--mqtt-topic",
            "tls",    "--mqtt-user",       "logger"};
        QString err;
        QCOMPARE(finished(logger(common + QStringList{"--limit", "3", "--mqtt-ca", d + "/ca.crt",
                                                      "--mqtt-password-file", password("s3cret")},
                                 &owner),
                          &err),
                 0);
        QVERIFY2(sub.waitFor("tls/reading", 3), qPrintable(err));

        int status =
            finished(logger(common + QStringList{"--limit", "3", "--mqtt-ca", d + "/other.crt",
                                                 "--mqtt-password-file", password("s3cret")},
                            &owner),
                     &err, 20000);
        QVERIFY2(status == int(Headless::MqttRefused), qPrintable(err));
        QVERIFY2(err.contains("TLS") && err.contains("certificate verify failed"), qPrintable(err));
        status = finished(logger(common + QStringList{"--limit", "3", "--mqtt-ca", d + "/ca.crt",
                                                      "--mqtt-password-file", password("wrong")},
                                 &owner),
                          &err, 20000);
        QVERIFY2(status == int(Headless::MqttRefused), qPrintable(err));
        QVERIFY2(err.contains("refused") && err.contains("password"), qPrintable(err));
        // What the refused runs stored waited in the outbox: the next good run delivers it,
        // the numbers without a gap.
        QCOMPARE(finished(logger(common + QStringList{"--limit", "2", "--mqtt-ca", d + "/ca.crt",
                                                      "--mqtt-password-file", password("s3cret")},
                                 &owner),
                          &err),
                 0);
        QVERIFY(sub.waitFor("tls/reading", 5));
        bool inOrder = false;
        const QList<QJsonObject> all = readings(sub.on("tls/reading"), &inOrder);
        QVERIFY(inOrder);
        QCOMPARE(all.first().value("seq").toInteger(), 1);
        QVERIFY(all.size() >= 5);
        // A password on the command line is no option.
        QCOMPARE(finished(logger({"--mqtt", "mqtt://logger:s3cret@127.0.0.1:1"}, &owner), &err),
                 int(Headless::Usage));
    }

    // The seals leave the machine: each goes to <prefix>/seal as the file is signed, and the
    // last one checks the file with --verify --seal. Someone holding the machine (its key
    // included) changes a reading and signs the file and its trail again: --verify alone
    // finds nothing wrong, the seal the broker keeps does.
    void sealsLeaveTheMachine()
    {
        LocalBroker broker(m_dir.filePath("b-seal"));
        QVERIFY(broker.start());
        Subscriber sub;
        sub.start(broker.port, {"sl/seal"});
        QTest::qWait(300);
        const QString file = m_dir.filePath("sealed.txt");
        QObject owner;
        QProcess *p = logger({"--limit", "6", "-o", file, "--mqtt", broker.url(), "--mqtt-id", "sl",
                              "--mqtt-topic", "sl"},
                             &owner);
        QString err;
        QCOMPARE(finished(p, &err), 0);
        QVERIFY(sub.waitFor("sl/seal", 2));
        QTest::qWait(500);
        const QList<Message> seals = sub.on("sl/seal");
        QJsonObject last;
        qint64 rows = 0;
        for (const Message &m : seals) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            QCOMPARE(o.value("file").toString(), file);
            QCOMPARE(o.value("id").toString(), "sl");
            QVERIFY(o.value("rows").toInteger() >= rows); // in order, never back
            rows = o.value("rows").toInteger();
            last = o;
        }
        QCOMPARE(rows, 6);
        const QString seal = last.value("seal").toString();
        QCOMPARE(seal, last.value("hash").toString() + "@6");
        auto verify = [&](const QStringList &args, QString *out = nullptr) {
            QProcess v;
            v.setProcessEnvironment(m_env);
            v.start(TX9_DEMO, QStringList{"--verify"} + args);
            v.waitForFinished(60000);
            if (out)
                *out = QString::fromUtf8(v.readAllStandardOutput());
            return v.exitCode();
        };
        QString said;
        QCOMPARE(verify({"--seal", seal, file}, &said), 0);
        QVERIFY2(said.contains("intact: 6 rows"), qPrintable(said));

        // The reading No 3 made a degree warmer, the file and its trail signed again with the
        // machine's own key and seals made anew.
        QFile keyFile(m_env.value("XDG_STATE_HOME") + "/tx9-logger/signing-key");
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QString why;
        const std::optional<SigningKey> key = SigningKey::fromOpenSsh(keyFile.readAll(), &why);
        QVERIFY2(key, qPrintable(why));
        QFile data(file);
        QVERIFY(data.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = data.readAll().split('\n');
        data.close();
        QList<QByteArray> f = lines[5].split('\t');
        QCOMPARE(f[0], "3");
        f[2] = QByteArray::number(f[2].toDouble() + 1, 'f', 1);
        lines[5] = f.join('\t');
        QVERIFY(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
        data.write(lines.join('\n'));
        data.close();
        MeasurementTable forged;
        QCOMPARE(DataFiles::loadTable(file, forged, true), DataFiles::LoadStatus::Ok);
        Trail::Contents trail;
        QVERIFY(Trail::read(Trail::trailOf(file), &trail, &why));
        QVERIFY(Trail::sealSaved(file, forged, trail.Entries, *key, &why));
        QCOMPARE(verify({file}, &said), 0);
        QCOMPARE(verify({"--seal", seal, file}, &said), 11);
        QVERIFY2(said.contains("does not hold the seal given"), qPrintable(said));
    }

    // Home Assistant's view, read back from a real broker by a late subscriber (retained, as
    // Home Assistant meets them when it starts): one device with four entities, the
    // temperature expiring after three sampling intervals, the alarm a problem with its kind,
    // the cable's connection and the outbox's depth as diagnostics; every key a template reads
    // is in the state its topic holds.
    void homeAssistantDevice()
    {
        LocalBroker broker(m_dir.filePath("b-ha"));
        QVERIFY(broker.start());
        QObject owner;
        QProcess *p =
            logger({"--interval", "5", "--duration", "7", "--high", "0", "--mqtt", broker.url(),
                    "--mqtt-id", "hx", "--mqtt-topic", "hx", "--ha-discovery=ha"},
                   &owner);
        QCOMPARE(finished(p), 0);
        Subscriber late;
        late.start(broker.port, {"ha/#", "hx/#"});
        QVERIFY(late.waitFor("hx/diagnostics", 1));
        QVERIFY(late.waitFor("ha/sensor/hx/outbox/config", 1));
        QTest::qWait(300);
        const QStringList entities{"sensor/hx/temperature", "binary_sensor/hx/alarm",
                                   "binary_sensor/hx/cable", "sensor/hx/outbox"};
        QSet<QString> ids;
        QJsonValue device;
        for (const QString &entity : entities) {
            const QList<Message> m = late.on("ha/" + entity + "/config");
            QCOMPARE(m.size(), 1);
            QVERIFY(m[0].retained);
            const QJsonObject c = QJsonDocument::fromJson(m[0].payload).object();
            ids.insert(c.value("unique_id").toString());
            QCOMPARE(c.value("availability_topic").toString(), "hx/status");
            if (device.isNull())
                device = c.value("device");
            QCOMPARE(c.value("device"), device); // one device
            // Every key the templates read is in what its topic holds.
            const QList<Message> state = late.on(c.value("state_topic").toString());
            QVERIFY2(!state.isEmpty() && state.last().retained, qPrintable(entity));
            const QJsonObject held = QJsonDocument::fromJson(state.last().payload).object();
            const QString templates = c.value("value_template").toString() +
                                      c.value("json_attributes_template").toString();
            for (auto k = QRegularExpression("value_json\\.(\\w+)").globalMatch(templates);
                 k.hasNext();) {
                const QString key = k.next().captured(1);
                QVERIFY2(held.contains(key), qPrintable(entity + ": " + key));
            }
            if (entity.endsWith("temperature"))
                QCOMPARE(c.value("expire_after").toInt(), 15);
            if (entity.endsWith("alarm")) {
                QCOMPARE(c.value("device_class").toString(), "problem");
                // The high alarm, on until the run stopped and ended it.
                QCOMPARE(held.value("state").toString(), "end");
                QCOMPARE(held.value("alarm").toString(), "high");
                QCOMPARE(held.value("detail").toString(), "ended: the run stopped");
                QCOMPARE(held.value("active").toArray(), QJsonArray());
                QCOMPARE(c.value("json_attributes_topic").toString(), "hx/alarm");
            }
            if (entity.endsWith("cable") || entity.endsWith("outbox"))
                QCOMPARE(c.value("entity_category").toString(), "diagnostic");
            if (entity.endsWith("cable"))
                QCOMPARE(c.value("device_class").toString(), "connectivity");
        }
        QCOMPARE(ids.size(), 4);
        QCOMPARE(device.toObject().value("identifiers").toArray().first().toString(),
                 "tx9-logger-hx");
        // The cable was connected while the run logged, and the outbox empty at its end.
        const QJsonObject diag =
            QJsonDocument::fromJson(late.on("hx/diagnostics").last().payload).object();
        QCOMPARE(diag.value("outbox").toInteger(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_Mqtt)
#include "tst_Mqtt.moc"
