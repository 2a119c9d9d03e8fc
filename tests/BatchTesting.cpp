/*
 * Test helpers for batch conversion, which runs either as a child process of the built program or
 * in this process through RunBatchConversion. The helpers write PostScript inputs, snapshot folder
 * contents, find processes still working in a folder and split a report of one JSON object per
 * line. With them, tests can compare outputs and check that nothing is left behind.
 */
#include "BatchTesting.h"

#include "TestEnvironment.h"
#include "cli/BatchConversion.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

void WritePostScript(const QString &path, int pages, int width, int height)
{
    // Each pass of the loop discards its counter, fills a 36-point square at the origin and emits
    // a page, so the document has exactly `pages` pages.
    WriteFile(path, QStringLiteral("%!PS\n<< /PageSize [%1 %2] >> setpagedevice\n"
                                   "1 1 %3 { pop 0 0 36 36 rectfill showpage } for\n")
                        .arg(width)
                        .arg(height)
                        .arg(pages)
                        .toLatin1());
}

QMap<QString, QByteArray> FilesIn(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    // Hidden files are included so that leftovers whose names start with "." show up too.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        contents.insert(name, FileContents(folder + QLatin1Char('/') + name));
    return contents;
}

QList<qint64> ProcessesIn(const QString &folder)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(entry)).symLinkTarget();
        // The added "/" keeps "/tmp/a" from matching a process working in "/tmp/ab"; non-numeric
        // entries fail isProcess.
        if (isProcess && (cwd == folder || cwd.startsWith(folder + QLatin1Char('/'))))
            found << pid;
    }
    return found;
}

QString QuorvaneExecutable()
{
    return QStringLiteral(QUORVANE_EXECUTABLE);
}

void StartConversion(QProcess &quorvane, const QString &temporary, const QStringList &arguments,
                     const QMap<QString, QString> &environment)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("TMPDIR", temporary);
    // Because they are inserted after TMPDIR, the given variables override both it and the
    // inherited ones.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        variables.insert(it.key(), it.value());
    quorvane.setProcessEnvironment(variables);
    quorvane.start(QuorvaneExecutable(), QStringList{"--convert"} + arguments);
}

QList<QJsonObject> ReportObjects(const QByteArray &report)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : report.split('\n')) {
        // Skips the empty piece that follows the report's final newline.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            qWarning("not a JSON object: %s", line.constData());
        // A line that is not an object still adds an empty object after the warning, which keeps
        // one entry per line.
        objects << document.object();
    }
    return objects;
}

CommandLine ConversionTo(const QString &out, const QStringList &paths)
{
    CommandLine line;
    line.mode = CommandLine::Mode::Convert;
    for (const QString &path : paths)
        line.inputs.append({path, false});
    line.outputFolder = out;
    line.extensions = {"ps"};
    return line;
}

Batch Convert(const CommandLine &line, const QByteArray &input, bool terminal)
{
    QBuffer messages;
    messages.open(QIODevice::WriteOnly);
    QBuffer standardInput;
    standardInput.setData(input);
    standardInput.open(QIODevice::ReadOnly);
    QBuffer standardOutput;
    standardOutput.open(QIODevice::WriteOnly);
    Batch batch;
    // Messages, input and output pass through in-memory buffers, so the batch's streams can be
    // inspected afterwards.
    batch.status = RunBatchConversion(line, DistFolder(), QDir::tempPath(),
                                      {messages, terminal, &standardInput, &standardOutput});
    batch.messages = QString::fromUtf8(messages.data());
    batch.output = standardOutput.data();
    return batch;
}
