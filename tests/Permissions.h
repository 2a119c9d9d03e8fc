#pragma once

// Makes file permission bits bind this test process as they bind an ordinary user, also when it
// runs as root: root's power to override them is given up for the rest of the process. False
// when the bits still do not bind.
bool MakePermissionsBind();
