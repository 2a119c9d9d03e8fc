/*
 * Builds the benchmarks' test documents and files, clears their output folders, and reads the
 * figures a timed part needs. Every failure to write a file stops the whole bench through qFatal,
 * so a timed part never runs on missing input. RunToEnd and HoldsFiles together decide whether a
 * side did its work: it must exit with 0 and leave exactly the expected number of files.
 */
#include "BenchSupport.h"

#include "support/FileHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <unistd.h>

QByteArray Document(int number, int pages)
{
    // The header's %%Pages count matches the loop below, so a document of `pages` pages declares
    // and draws exactly that many.
    QByteArray text = "%!PS-Adobe-3.0\n%%Pages: " + QByteArray::number(pages) +
                      "\n<< /PageSize [612 792] >> setpagedevice\n"
                      "/Times-Roman findfont 14 scalefont setfont\n";
    for (int page = 1; page <= pages; ++page) {
        text += "0 0 0 setrgbcolor\n";
        // Forty lines per page, 16 points apart: the first at y 720, the last at 720 - 39*16 = 96.
        for (int line = 0; line < 40; ++line)
            text += "72 " + QByteArray::number(720 - line * 16) + " moveto (Document " +
                    QByteArray::number(number) + ", page " + QByteArray::number(page) + ", line " +
                    QByteArray::number(line + 1) +
                    ": the quick brown fox jumps over the lazy dog.) show\n";
        // Thirty-six coloured wedges of 10 degrees each, e.g. i = 9 fills 90 to 100 degrees in
        // 0.25 0.4 0.75, then horizontal rules every 10 points from 0 to 600.
        text += "0 1 35 { /i exch def i 36 div 0.4 1 i 36 div sub setrgbcolor\n"
                "306 200 moveto 306 200 150 i 10 mul i 10 mul 10 add arc closepath fill } for\n"
                "0.2 setlinewidth 0 10 600 { 0 exch moveto 612 0 rlineto } for stroke\n"
                "showpage\n";
    }
    return text + "%%EOF\n";
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so a full disk cannot leave a truncated document.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void EmptyFolder(const QString &folder)
{
    DeleteFolderTree(folder);
    // The sync after this flushes what the deletion left pending, so the next timed part does not
    // pay for the previous one's writes.
    QDir().mkpath(folder);
    ::sync();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The upper middle for an even count: four values give index 2, the third smallest. `values`
    // must not be empty.
    return values[values.size() / 2];
}

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The first three space-separated fields of the first line are the 1, 5 and 15 minute
    // averages.
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

bool HoldsFiles(const QString &folder, qsizetype expected)
{
    // Only plain files count; subfolders are left out of the count.
    return QDir(folder).entryList(QDir::Files).size() == expected;
}

bool RunToEnd(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Error output is thrown away so a side's complaints do not mix into the report.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    // A crash gives CrashExit and so false, whatever its exit code.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
