#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

// What the benchmarks share: their documents, their clean starts and their figures.

// A Letter document with text, line art and filled shapes on every page.
QByteArray Document(int number, int pages);

// Writes `bytes` to `path`; a benchmark that cannot write its files ends.
void Write(const QString &path, const QByteArray &bytes);

// Each timed part starts with an empty output folder and nothing left for the disk to write.
void EmptyFolder(const QString &folder);

double Median(std::vector<double> values);

// The machine's load average over 1, 5 and 15 minutes: other work shows up as noise.
QString LoadAverage();

// True when `folder` holds exactly `expected` files.
bool HoldsFiles(const QString &folder, qsizetype expected);

// Runs the program with `arguments` and waits; true when it exited with 0.
bool RunToEnd(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment);
