#pragma once

#include <QString>

// Points HOME, the configuration folder and the temporary folder of this test process at fresh
// temporary folders, so that no test touches the user's own settings or files.
void IsolateUserFolders();

// The shipped files of the source tree and the test fixtures.
QString DistFolder();
QString TestDataFolder();
