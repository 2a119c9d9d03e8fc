#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// An X server of a test's own: Xvfb on a display number that no other server holds, with one
// screen of 1280 by 1024 pixels. It ends with the object, or with the test process.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    // ":N", or empty when the server could not be started; then error() tells why.
    QString name() const { return display; }
    QString error() const { return problem; }

    // The system's environment for a program shown on this display by Qt's X11 platform.
    QProcessEnvironment environment() const;

private:
    QProcess server;
    QString display;
    QString problem;
};
