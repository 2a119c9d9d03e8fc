#pragma once

#include "cli/CommandLine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// Writes a document of `pages` pages of `width` by `height` points, each with a small square.
void WritePostScript(const QString &path, int pages, int width, int height);

// The files of `folder` by name, with their bytes.
QMap<QString, QByteArray> FilesIn(const QString &folder);

// The processes whose working folder lies in `folder`: the scripts and Ghostscripts of a work
// folder.
QList<qint64> ProcessesIn(const QString &folder);

// The program as built.
QString QuorvaneExecutable();

// Starts `quorvane --convert ARGUMENTS` with `temporary` as its temporary folder and the
// variables of `environment` besides this process's own.
void StartConversion(QProcess &quorvane, const QString &temporary, const QStringList &arguments,
                     const QMap<QString, QString> &environment = {});

// The objects of a report, one a line.
QList<QJsonObject> ReportObjects(const QByteArray &report);

// A conversion of `paths` into `out`, as the command line would give it.
CommandLine ConversionTo(const QString &out, const QStringList &paths);

struct Batch
{
    int status = 0;
    QString messages;
    QByteArray output;
};

// Runs a batch in this process with the shipped scripts, with `input` as its standard input;
// `terminal` says the messages go to a terminal.
Batch Convert(const CommandLine &line, const QByteArray &input = {}, bool terminal = false);
