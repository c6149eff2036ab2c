#pragma once

// The tests' way to the cloud backup's buttons, which the group and the password dialog
// keep private.

#include "ui/dialogs/cloud_backup.h"

namespace linkory {

class ChangePasswordDialogProbe {
public:
    static void submit(ChangePasswordDialog& object) { object._submit(); }
};

class CloudGroupProbe {
public:
    static void upload(CloudGroup& object) { object._upload(); }
    static void download(CloudGroup& object) { object._download(); }
    static void change_password(CloudGroup& object) { object._change_password(); }
};

} // namespace linkory
